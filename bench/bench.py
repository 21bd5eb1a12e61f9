"""Whole-process timings of dotart-cli, ImageMagick and djpeg, run in turn.

Every figure is the median of several runs of the whole command; commands
of one comparison alternate so that drift in the machine hits all alike.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zlib

CONVERT = "/usr/bin/convert"


def run(command):
    """Seconds, processor seconds (user + system, all threads) and peak
    resident kilobytes of one run of `command`."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed ({status}): {' '.join(command)}\n{process.stderr.read().decode()}")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def compare(named_commands, runs):
    """Median seconds, median processor seconds and peak kilobytes per name,
    alternating the commands."""
    times = {name: [] for name in named_commands}
    cpu = {name: [] for name in named_commands}
    peaks = {name: 0 for name in named_commands}
    for _ in range(runs):
        for name, command in named_commands.items():
            seconds, processor, peak = run(command)
            times[name].append(seconds)
            cpu[name].append(processor)
            peaks[name] = max(peaks[name], peak)
    median = lambda table: {name: statistics.median(values) for name, values in table.items()}
    return median(times), median(cpu), peaks


def make_input(source, path, width, height):
    if not os.path.exists(path):
        subprocess.run([CONVERT, source, "-resize", f"{width}x{height}!", "-attenuate", "0.4",
                        "+noise", "Gaussian", "-quality", "90", path], check=True)


def flat_png(width, height):
    """An RGB PNG of one colour: a small file that decodes to a huge picture."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    packer = zlib.compressobj(9)
    row = b"\x00" + b"\xff\x20\x20" * width
    data = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data)
            + chunk(b"IEND", b""))


def size_of(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1])


def imagemagick(path, out, block, colours, b, c, s, effects):
    """The same steps in ImageMagick: tone, effects, tent shrink, sample, palette."""
    width, height = size_of(path)
    # The contrast pivot is the mean BT.601 luminance after the brightness step.
    mean = float(subprocess.run(
        [CONVERT, path, "-evaluate", "multiply", str(b), "-grayscale", "Rec601Luma",
         "-format", "%[fx:mean]", "info:"], check=True, capture_output=True, text=True).stdout)
    k = 1 - s
    matrix = (f"3x3: {0.299 * k + s:.4f} {0.587 * k:.4f} {0.114 * k:.4f} "
              f"{0.299 * k:.4f} {0.587 * k + s:.4f} {0.114 * k:.4f} "
              f"{0.299 * k:.4f} {0.587 * k:.4f} {0.114 * k + s:.4f}")
    command = [CONVERT, path, "-evaluate", "multiply", str(b),
               "-function", "polynomial", f"{c},{(1 - c) * mean:.5f}", "-color-matrix", matrix]
    if "blur" in effects:
        command += ["-morphology", "Convolve", "Binomial:2"]
    if "sharpen" in effects:
        command += ["-morphology", "Convolve", "3x3: 0,-0.25,0 -0.25,2,-0.25 0,-0.25,0"]
    small_w, small_h = max(1, width // block), max(1, height // block)
    command += ["-filter", "Triangle", "-resize", f"{small_w}x{small_h}!",
                "-sample", f"{width}x{height}!", "+dither", "-colors", str(colours), f"PNG24:{out}"]
    return command


def dotart(build, path, out_dir, block, colours, b, c, s, effects, jobs=1):
    """The command line; `colours` None leaves the count to a --palette added later."""
    command = [f"{build}/src/cli/dotart-cli", "--no-config", "-q", "-j", str(jobs), "-p", str(block),
               "--brightness", str(b), "--contrast", str(c), "--saturation", str(s), "-o", out_dir]
    if colours is not None:
        command += ["-c", str(colours)]
    for effect in effects:
        command += ["-e", effect]
    return command + (path if isinstance(path, list) else [path])


def copies(source, folder, count):
    """`count` copies of a picture in `folder`, made once: a batch's inputs."""
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, f"p{i:02}.jpg") for i in range(count)]
    for path in paths:
        if not os.path.exists(path):
            shutil.copy(source, path)
    return paths


def jpeg_frame(path):
    """(width, height, progressive, [(h, v) sampling of each component]) from
    a JPEG's frame header."""
    with open(path, "rb") as f:
        data = f.read(1 << 20)
    i = 2
    while i + 4 <= len(data) and data[i] == 0xFF:
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width, count = struct.unpack(">HHB", data[i + 5:i + 10])
            sampling = [(data[i + 11 + 3 * c] >> 4, data[i + 11 + 3 * c] & 15)
                        for c in range(count)]
            return width, height, marker in (0xC2, 0xC6, 0xCA, 0xCE), sampling
        i += 2 + length
    sys.exit(f"no frame header in {path}")


def estimate_mb(path):
    """dotart's own memory estimate for a JPEG (io/probe.cpp: four
    bytes a pixel, and a progressive file's coefficients) plus 40 MB for
    the process itself."""
    width, height, progressive, sampling = jpeg_frame(path)
    estimate = 4 * width * height
    if progressive:
        h_max = max(h for h, _ in sampling)
        v_max = max(v for _, v in sampling)
        for h, v in sampling:
            columns = -(-width * h // h_max)
            rows = -(-height * v // v_max)
            estimate += -(-columns // 8) * -(-rows // 8) * 128
    return estimate / 1e6 + 40


def psnr(a, b):
    out = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"],
                         capture_output=True, text=True)
    return float(out.stderr.split()[0])


def camera_photos(args, runs, work, headline):
    """The rows we steer by: camera photographs from Debian packages, one
    row each, the worst case last."""
    camera = os.path.join(args.data, "camera")
    photos = sorted(os.path.join(camera, name) for name in os.listdir(camera)
                    if name.endswith(".jpg"))
    out_dir = os.path.join(work, "camera-out")
    os.makedirs(out_dir, exist_ok=True)
    print(f"camera photographs, headline settings, --jobs 1, medians of {runs} runs:")
    print(f"{'photo':24} {'MP':>5} {'kind':12} {'dotart s':>9} {'djpeg s':>8} {'vs djpeg':>9}"
          f" {'--fast s':>9} {'peak MB':>8} {'estimate MB':>12}")
    worst = (0, "")
    worst_memory = (0, "")
    for path in photos:
        base = dotart(args.build, path, out_dir, effects=[], **headline)
        commands = {"dotart": base, "fast": base + ["--fast"],
                    "djpeg": ["djpeg", "-outfile", "/dev/null", path]}
        medians, _, peaks = compare(commands, runs)
        width, height, progressive, _ = jpeg_frame(path)
        ratio = medians["dotart"] / medians["djpeg"]
        estimate = estimate_mb(path)
        name = os.path.basename(path)
        worst = max(worst, (ratio, name))
        worst_memory = max(worst_memory, (peaks["dotart"] / 1024 / estimate, name))
        print(f"{name:24} {width * height / 1e6:5.1f} {'progressive' if progressive else 'baseline':12}"
              f" {medians['dotart']:9.3f} {medians['djpeg']:8.3f} {ratio:8.2f}x"
              f" {medians['fast']:9.3f} {peaks['dotart'] / 1024:8.0f} {estimate:12.0f}", flush=True)
    print(f"worst against djpeg: {worst[0]:.2f}x ({worst[1]});"
          f" highest peak against the estimate: {worst_memory[0]:.2f} ({worst_memory[1]})")

    # Ten 18 MP baseline photos in one batch, against djpeg decoding them one by one.
    large = os.path.join(camera, "Elephants-baseline.jpg")
    pictures = copies(large, os.path.join(work, "camera-batch"), 10)
    commands = {"jobs 1": dotart(args.build, pictures, out_dir, jobs=1, effects=[], **headline),
                "djpeg": ["sh", "-c", 'for f; do djpeg -outfile /dev/null "$f"; done', "djpeg",
                          *pictures]}
    commands["jobs 1 --fast"] = commands["jobs 1"] + ["--fast"]
    medians, cpu, _ = compare(commands, runs)
    print("\nten 18 MP baseline photos in one batch:")
    for name in ("jobs 1", "jobs 1 --fast", "djpeg"):
        print(f"  {name:14} {medians[name] / 10 * 1000:6.0f} ms a picture,"
              f" cpu {cpu[name] / 10 * 1000:6.0f} ms, {cpu[name] / cpu['djpeg']:5.2f}x djpeg's cpu")

    # How far --fast strays from the exact output, one pixel a block.
    def fast_against_exact(extra, colours=16):
        outputs = []
        for kind, fast in (("exact", []), ("fast", ["--fast"])):
            folder = os.path.join(work, f"{kind}-small")
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            subprocess.run(dotart(args.build, large, folder, effects=[],
                                  **dict(headline, colours=colours))
                           + ["--size", "small"] + extra + fast,
                           check=True, stdout=subprocess.DEVNULL)
            outputs += [os.path.join(folder, name) for name in os.listdir(folder)
                        if name.endswith(".png")]
        return psnr(*outputs)

    print(f"  --fast --size small against the exact output: {fast_against_exact([]):.1f} dB PSNR")
    # Sixteen colours chosen twice from slightly different blocks can differ
    # more than the blocks do; one pixel a block at 256 colours shows the
    # blocks themselves.
    print(f"  the same at 256 colours: {fast_against_exact([], colours=256):.1f} dB PSNR")
    # With the exact output's own palette for both, only the blocks differ: a
    # block near the border of two entries changes sides.
    palette_dir = os.path.join(work, "exact-palette")
    shutil.rmtree(palette_dir, ignore_errors=True)
    os.makedirs(palette_dir)
    subprocess.run(dotart(args.build, large, palette_dir, effects=[], **headline)
                   + ["--size", "small", "--save-palette"], check=True, stdout=subprocess.DEVNULL)
    palette = next(os.path.join(palette_dir, name) for name in os.listdir(palette_dir)
                   if name.endswith(".gpl"))
    print(f"  the same, both with the exact output's palette: "
          f"{fast_against_exact(['--palette', palette], colours=None):.1f} dB PSNR")

    # The palette step against the decode, in one process, per photo.
    print("\nthe palette step against the decode (stage_times, one thread, headline settings):")
    worst = (0, "")
    for path in photos:
        report = subprocess.run([f"{args.build}/bench/stage_times", path, str(max(runs, 5))],
                                check=True, capture_output=True, text=True).stdout
        times = {line[:26].strip(): float(line[26:].split()[0]) for line in report.splitlines()}
        share = times["palette"] / times["decode alone"]
        worst = max(worst, (share, os.path.basename(path)))
        print(f"  {os.path.basename(path):24} decode {times['decode alone']:7.1f} ms,"
              f" palette {times['palette']:6.1f} ms = {share:5.1%}")
    print(f"  worst: {worst[0]:.1%} ({worst[1]})")

    # Block size 1 is the photo itself; at 16 the palette step sees the blocks.
    for block in (1, 16):
        print("\npalette quality against pngquant --nofs --speed 1 on the camera photos"
              f" (block size {block}):")
        # At block 16 a long search shows how good a palette can be at all.
        swaps = ["--swaps", "2000"] if block == 16 else []
        report = subprocess.run([f"{args.build}/bench/against_pngquant", "--cache",
                                 os.path.join(args.data, "pngquant-cache"), "--block", str(block),
                                 *swaps, *[p for p in photos if "baseline" not in p]],
                                check=True, capture_output=True, text=True).stdout
        print(report)

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="3 runs, fewer variants")
    parser.add_argument("--camera-only", action="store_true",
                        help="only the camera photographs' rows")
    args = parser.parse_args()
    runs = 3 if args.quick else args.runs
    work = os.path.join(args.data, "work")
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir, exist_ok=True)

    photo = os.path.join(args.data, "photos", "coffee.png")
    inputs = {"12 MP": (os.path.join(work, "coffee-12mp.jpg"), 4243, 2829),
              "24 MP": (os.path.join(work, "coffee-24mp.jpg"), 6000, 4000)}
    for path, width, height in inputs.values():
        make_input(photo, path, width, height)

    print(f"machine: {os.cpu_count()} cores; medians of {runs} whole-process runs\n")
    headline = dict(block=16, colours=16, b=1.2, c=1.1, s=1.3)
    camera_photos(args, runs, work, headline)
    if args.camera_only:
        return
    print("\nsynthetic pictures (a small photo scaled up with noise):")
    variants = [("headline", headline, [])]
    if not args.quick:
        variants += [("blur+sharpen", headline, ["blur", "sharpen"]),
                     ("block 4", dict(headline, block=4), []),
                     ("block 1", dict(headline, block=1), [])]

    print(f"{'input':6} {'settings':13} {'dotart s':>9} {'cpu s':>6} {'convert s':>10} {'djpeg s':>8}"
          f" {'vs convert':>11} {'vs djpeg':>9} {'peak MB':>8} {'budget MB':>10}")
    for label, (path, width, height) in inputs.items():
        for name, settings, effects in variants:
            if args.quick and label != "12 MP" and name != "headline":
                continue
            commands = {
                "dotart": dotart(args.build, path, out_dir, effects=effects, **settings),
                "convert": imagemagick(path, os.path.join(work, "im.png"), effects=effects, **settings),
                "djpeg": ["djpeg", "-outfile", "/dev/null", path],
            }
            medians, cpu, peaks = compare(commands, runs)
            budget = 1.5 * width * height * 3 / 1e6 + 40
            print(f"{label:6} {name:13} {medians['dotart']:9.3f} {cpu['dotart']:6.3f}"
                  f" {medians['convert']:10.3f}"
                  f" {medians['djpeg']:8.3f} {medians['convert'] / medians['dotart']:10.1f}x"
                  f" {medians['dotart'] / medians['djpeg']:8.2f}x {peaks['dotart'] / 1024:8.0f}"
                  f" {budget:10.0f}", flush=True)

    # What the command line's output options cost on the 12 MP headline.
    path = inputs["12 MP"][0]
    base = dotart(args.build, path, out_dir, effects=[], **headline)
    options = {"headline": base, "--size small": base + ["--size", "small"],
               "--size 4": base + ["--size", "4"],
               "--dither ordered": base + ["--dither", "ordered"],
               "--dither floyd-steinberg": base + ["--dither", "floyd-steinberg"],
               "--save-palette": base + ["--save-palette"],
               "--auto-orient": base + ["--auto-orient"],
               "--keep-alpha": base + ["--keep-alpha"]}
    # A fixed palette of 16 colours takes the place of --colors.
    palette = os.path.join(work, "sixteen.gpl")
    with open(palette, "w") as f:
        f.write("GIMP Palette\nName: sixteen\n#\n")
        for i in range(16):
            f.write(f"{i * 16} {255 - i * 13} {(i * i) % 256}\n")
    at = base.index("-c")
    fixed = base[:at] + base[at + 2:] + ["--palette", palette]
    options["--palette (16)"] = fixed
    options["--palette --dither f-s"] = fixed + ["--dither", "floyd-steinberg"]
    medians, _, _ = compare(options, runs)
    print("\noptions on the 12 MP headline:")
    for name, seconds in medians.items():
        print(f"  {name:26} {seconds:6.3f} s  {seconds / medians['headline'] - 1:+6.1%}")

    # A batch of 20 pictures: the per-picture cost of the common case, at one
    # and at two jobs, against djpeg decoding the same 20 files one by one.
    pictures = copies(inputs["12 MP"][0], os.path.join(work, "batch"), 20)
    commands = {f"jobs {j}": dotart(args.build, pictures, out_dir, jobs=j, effects=[], **headline)
                for j in (1, 2)}
    commands["jobs 2 shared"] = commands["jobs 2"] + ["--shared-palette"]
    commands["djpeg"] = ["sh", "-c", 'for f; do djpeg -outfile /dev/null "$f"; done', "djpeg",
                         *pictures]
    medians, cpu, peaks = compare(commands, runs)
    n = len(pictures)
    print(f"\n20 pictures of 12 MP, headline settings")
    print(f"{'run':13} {'s':>6} {'pictures/s':>11} {'s/picture':>10} {'cpu s/picture':>14}"
          f" {'vs djpeg cpu':>13} {'peak MB':>8}")
    for name in ("jobs 1", "jobs 2", "jobs 2 shared", "djpeg"):
        print(f"{name:13} {medians[name]:6.2f} {n / medians[name]:11.1f} {medians[name] / n:10.3f}"
              f" {cpu[name] / n:14.3f} {cpu[name] / cpu['djpeg']:12.2f}x {peaks[name] / 1024:8.0f}")
    print(f"throughput of jobs 2 over jobs 1: x{medians['jobs 1'] / medians['jobs 2']:.2f}")
    print(f"--shared-palette over 20 independent conversions (jobs 2):"
          f" {medians['jobs 2 shared'] / medians['jobs 2'] - 1:+.1%}")

    # Four pictures that are small files but huge pictures (16000 x 16000
    # PNGs), at four jobs: peak memory with the default budget (half the
    # physical memory) and with --max-memory 2000.
    big = os.path.join(work, "big")
    os.makedirs(big, exist_ok=True)
    huge = [os.path.join(big, f"huge{i}.png") for i in range(4)]
    if not all(os.path.exists(p) for p in huge):
        png = flat_png(16000, 16000)
        for p in huge:
            with open(p, "wb") as f:
                f.write(png)
    base = dotart(args.build, huge, out_dir, jobs=4, effects=[], **headline)
    medians, _, peaks = compare({"default budget": base,
                                 "--max-memory 2000": base + ["--max-memory", "2000"]}, 1)
    print(f"\nfour 16000 x 16000 PNGs ({os.path.getsize(huge[0]) // 1024} KB each) at --jobs 4:")
    for name in medians:
        print(f"  {name:18} {medians[name]:6.1f} s, peak {peaks[name] / 1024:6.0f} MB")

    # A long list: 100,000 tiny PNGs in one folder (hard links to two files,
    # at most 65,000 links each), to show that memory follows --jobs and
    # the memory budget, not the length of the list.
    if not args.quick:
        tiny = os.path.join(work, "tiny")
        count = 100_000
        if len(os.listdir(tiny) if os.path.isdir(tiny) else []) != count:
            shutil.rmtree(tiny, ignore_errors=True)
            os.makedirs(tiny)
            sources = []
            for k in range(2):
                source = os.path.join(work, f"tiny{k}.png")
                with open(source, "wb") as f:
                    f.write(flat_png(32, 32))
                sources.append(source)
            for i in range(count):
                os.link(sources[i * 2 // count], os.path.join(tiny, f"t{i:06}.png"))
        tiny_out = os.path.join(work, "tiny-out")
        print(f"\n{count:,} pictures of 32 x 32 in one folder, -p 4 -c 8 (one run each):")
        for jobs in (1, 2):
            shutil.rmtree(tiny_out, ignore_errors=True)
            os.makedirs(tiny_out)
            command = [f"{args.build}/src/cli/dotart-cli", "--no-config", "-q", "-j", str(jobs),
                       "-p", "4", "-c", "8", tiny, "-o", tiny_out]
            seconds, _, peak = run(command)
            print(f"  jobs {jobs}: {seconds:6.1f} s, {count / seconds:7.0f} pictures/s,"
                  f" peak {peak / 1024:5.0f} MB")
        shutil.rmtree(tiny_out, ignore_errors=True)

    print("\npalette quality (PSNR of the palette step, ours against the textbook median cut):")
    photos = sorted(os.path.join(args.data, "photos", name)
                    for name in os.listdir(os.path.join(args.data, "photos")))
    report = subprocess.run([f"{args.build}/bench/palette_quality", *photos], check=True,
                            capture_output=True, text=True).stdout
    print("\n".join(line for line in report.splitlines() if line.startswith("mean gain")))



if __name__ == "__main__":
    main()
