#!/usr/bin/python3
"""Shrinks the large renders of an icon theme to 16 px and compares them
with the theme's own hand-drawn 16-px icons, for dotart-cli's two shrinks
(`--shrink tent` and `--shrink detail`) and Pillow's LANCZOS.

    python3 bench/icon_shrink.py CLI THEME_DIR [--large 256x256] [--small 16x16]
        [--limit N] [--per-icon FILE.tsv]
    python3 bench/icon_shrink.py CLI --time PHOTO_FOLDER [--runs 5]

THEME_DIR holds <size>/<context>/<name>.png, as the icon themes install
them (gnome-icon-theme, oxygen-icon-theme/base: `apt-get download`, then
`dpkg-deb -x` into a folder outside the repository). Icons with both sizes
are compared.

Registration: a hand-drawn small icon is usually about a pixel larger on
each side than the large design scaled down, so each icon's scale and
offset are fitted from the alpha bounding boxes (alpha >= 128: the hand
icon's pixels, the large render's pixels in its own units), the same for
every method. The large render is cut (and padded with transparency) to
16 x p pixels, p the whole number of its pixels per small pixel, placed so
the two boxes share their centre, and that cut is what each method
shrinks: dotart-cli with `-p p --size small -c 256 --keep-alpha`, Pillow
with LANCZOS on premultiplied RGBA. Every result takes the same alpha rule
as --keep-alpha (opaque from 128 on, otherwise clear).

--time converts a folder of photos (-p 16, -j 1) with each shrink in
turn, the two alternating, and prints the median wall time of each run
and each picture's median time from --report, with their ratios.

Scores, each icon's result and the hand-drawn icon both laid over white:
SSIM of OKLab lightness (7 x 7 windows, the valid ones), mean OKLab
distance (x 100), and edge F1 (a pixel is an edge where its lightness
differs from a 4-neighbour's by more than 0.1; a match is an edge pixel of
the other within one pixel). Pure Python and Pillow; no NumPy.
"""

import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import json
import shutil
import time

from PIL import Image

SIDE = 16


def alpha_box(img):
    alpha = img.getchannel("A").point(lambda a: 255 if a >= 128 else 0)
    return alpha.getbbox()


def register(large, small):
    """The cut of `large` that lands on `small`: (left, top, p), or None."""
    big, little = alpha_box(large), alpha_box(small)
    if not big or not little:
        return None
    sx = (big[2] - big[0]) / (little[2] - little[0])
    sy = (big[3] - big[1]) / (little[3] - little[1])
    p = max(1, round((sx + sy) / 2))
    cx, cy = (big[0] + big[2]) / 2, (big[1] + big[3]) / 2
    ux, uy = (little[0] + little[2]) / 2, (little[1] + little[3]) / 2
    return round(cx - ux * p), round(cy - uy * p), p


def cut(large, left, top, p):
    canvas = Image.new("RGBA", (SIDE * p, SIDE * p), (0, 0, 0, 0))
    canvas.paste(large, (-left, -top))
    return canvas


def alpha_rule(img):
    """Opaque from alpha 128 on, otherwise clear, as --keep-alpha does."""
    px = [(r, g, b, 255) if a >= 128 else (0, 0, 0, 0) for r, g, b, a in img.getdata()]
    out = Image.new("RGBA", img.size)
    out.putdata(px)
    return out


def lanczos(region):
    shrunk = region.convert("RGBa").resize((SIDE, SIDE), Image.LANCZOS).convert("RGBA")
    return alpha_rule(shrunk)


def srgb_to_linear(c):
    c /= 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


LINEAR = [srgb_to_linear(float(i)) for i in range(256)]


def oklab(r, g, b):
    r, g, b = LINEAR[r], LINEAR[g], LINEAR[b]
    l = (0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b) ** (1 / 3)
    m = (0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b) ** (1 / 3)
    s = (0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b) ** (1 / 3)
    return (
        0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
        1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
        0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s,
    )


def over_white_lab(img):
    lab = []
    for r, g, b, a in img.convert("RGBA").getdata():
        f = a / 255.0
        lab.append(oklab(*(round(c * f + 255 * (1 - f)) for c in (r, g, b))))
    return lab


def ssim(x, y, window=7):
    c1, c2 = 0.01**2, 0.03**2
    scores = []
    for top in range(SIDE - window + 1):
        for left in range(SIDE - window + 1):
            a, b = [], []
            for v in range(top, top + window):
                for u in range(left, left + window):
                    a.append(x[v * SIDE + u])
                    b.append(y[v * SIDE + u])
            n = len(a)
            ma, mb = sum(a) / n, sum(b) / n
            va = sum((t - ma) ** 2 for t in a) / (n - 1)
            vb = sum((t - mb) ** 2 for t in b) / (n - 1)
            cov = sum((s - ma) * (t - mb) for s, t in zip(a, b)) / (n - 1)
            scores.append(
                ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2))
            )
    return sum(scores) / len(scores)


def edges(lightness):
    out = set()
    for v in range(SIDE):
        for u in range(SIDE):
            here = lightness[v * SIDE + u]
            for du, dv in ((1, 0), (0, 1)):
                if u + du < SIDE and v + dv < SIDE:
                    if abs(here - lightness[(v + dv) * SIDE + u + du]) > 0.1:
                        out.add((u, v))
                        out.add((u + du, v + dv))
    return out


def near(point, points):
    u, v = point
    return any((u + du, v + dv) in points for du in (-1, 0, 1) for dv in (-1, 0, 1))


def edge_f1(found, truth):
    if not found and not truth:
        return 1.0
    if not found or not truth:
        return 0.0
    precision = sum(near(p, truth) for p in found) / len(found)
    recall = sum(near(p, found) for p in truth) / len(truth)
    return 0 if precision + recall == 0 else 2 * precision * recall / (precision + recall)


def scores(result, hand_lab):
    lab = over_white_lab(result)
    light, hand_light = [c[0] for c in lab], [c[0] for c in hand_lab]
    distance = statistics.fmean(math.dist(a, b) for a, b in zip(lab, hand_lab)) * 100
    shift = (statistics.fmean(light) - statistics.fmean(hand_light)) * 100
    return ssim(light, hand_light), distance, edge_f1(edges(light), edges(hand_light)), shift


def run_cli(cli, folder, out, p, shrink):
    os.makedirs(out, exist_ok=True)
    subprocess.run(
        [cli, folder, "-o", out, "-p", str(p), "--size", "small", "-c", "256", "--keep-alpha",
         "--no-config", "-q", "-j", "2", "--shrink", shrink],
        check=True,
    )


def time_shrinks(cli, folder, runs):
    work = tempfile.mkdtemp(prefix="icon_shrink_time_")
    wall = {"tent": [], "detail": []}
    each = {"tent": {}, "detail": {}}
    for _ in range(runs):
        for shrink in ("tent", "detail"):
            out = os.path.join(work, shrink)
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            report = os.path.join(work, shrink + ".jsonl")
            start = time.perf_counter()
            subprocess.run([cli, folder, "-o", out, "-p", "16", "-j", "1", "--no-config", "-q",
                            "--shrink", shrink, "--report", report], check=True)
            wall[shrink].append(time.perf_counter() - start)
            for line in open(report):
                record = json.loads(line)
                each[shrink].setdefault(os.path.basename(record["input"]), []).append(record["ms"])
    tent, detail = statistics.median(wall["tent"]), statistics.median(wall["detail"])
    print(f"whole run, median of {runs}: tent {tent:.3f} s, detail {detail:.3f} s, "
          f"ratio {detail / tent:.2f}")
    ratios = []
    for name in sorted(each["tent"]):
        a = statistics.median(each["tent"][name])
        b = statistics.median(each["detail"][name])
        ratios.append((b / a, name))
        print(f"  {name}: tent {a:.1f} ms, detail {b:.1f} ms, ratio {b / a:.2f}")
    print(f"per picture: median ratio {statistics.median(r for r, _ in ratios):.2f}, "
          f"worst {max(ratios)[0]:.2f} ({max(ratios)[1]})")
    shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cli")
    parser.add_argument("theme", nargs="?")
    parser.add_argument("--time", metavar="PHOTO_FOLDER")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--large", default="256x256")
    parser.add_argument("--small", default="16x16")
    parser.add_argument("--limit", type=int, default=0)
    parser.add_argument("--per-icon")
    args = parser.parse_args()
    if args.time:
        return time_shrinks(args.cli, args.time, args.runs)
    if not args.theme:
        parser.error("a theme folder or --time")

    pairs = []
    large_root = os.path.join(args.theme, args.large)
    for context in sorted(os.listdir(large_root)):
        for name in sorted(os.listdir(os.path.join(large_root, context))):
            small = os.path.join(args.theme, args.small, context, name)
            if name.endswith(".png") and os.path.isfile(small):
                pairs.append((context, name, os.path.join(large_root, context, name), small))
    if args.limit:
        pairs = pairs[: args.limit]

    work = tempfile.mkdtemp(prefix="icon_shrink_")
    icons = []
    for context, name, large_path, small_path in pairs:
        large = Image.open(large_path).convert("RGBA")
        hand = Image.open(small_path).convert("RGBA")
        if hand.size != (SIDE, SIDE):
            continue
        fit = register(large, hand)
        if not fit:
            continue
        left, top, p = fit
        region = cut(large, left, top, p)
        stem = f"{context}__{name[:-4]}"
        folder = os.path.join(work, f"in_{p}")
        os.makedirs(folder, exist_ok=True)
        region.save(os.path.join(folder, stem + ".png"))
        icons.append((stem, p, region, over_white_lab(hand)))

    for p in sorted({p for _, p, _, _ in icons}):
        for shrink in ("tent", "detail"):
            run_cli(args.cli, os.path.join(work, f"in_{p}"), os.path.join(work, shrink), p, shrink)

    methods = ("tent", "detail", "lanczos")
    rows = []
    for stem, p, region, hand_lab in icons:
        row = {"icon": stem}
        for method in methods:
            if method == "lanczos":
                result = lanczos(region)
            else:
                result = Image.open(
                    os.path.join(work, method, f"{stem}_pixelated_{p}_256_small.png"))
            row[method] = scores(result, hand_lab)
        rows.append(row)

    if args.per_icon:
        with open(args.per_icon, "w") as out:
            out.write("icon\t" + "\t".join(
                f"{m}_ssim\t{m}_de\t{m}_f1\t{m}_shift" for m in methods) + "\n")
            for row in rows:
                out.write(row["icon"] + "\t" + "\t".join(
                    "\t".join(f"{v:.4f}" for v in row[m]) for m in methods) + "\n")

    print(f"{len(rows)} icons ({args.theme})")
    print("| method | mean SSIM | mean OKLab dE x100 | mean edge F1 | mean lightness shift x100 |")
    print("|---|---|---|---|---|")
    for method in methods:
        s = [row[method] for row in rows]
        print(f"| {method} | {statistics.fmean(v[0] for v in s):.4f} | "
              f"{statistics.fmean(v[1] for v in s):.2f} | {statistics.fmean(v[2] for v in s):.4f} | "
              f"{statistics.fmean(v[3] for v in s):+.2f} |")
    for peer in ("tent", "lanczos"):
        wins = sum(row["detail"][0] > row[peer][0] for row in rows)
        ties = sum(row["detail"][0] == row[peer][0] for row in rows)
        base = statistics.fmean(row[peer][0] for row in rows)
        gain = statistics.fmean(row["detail"][0] for row in rows) / base - 1
        print(f"detail vs {peer}: higher SSIM on {wins}/{len(rows)} "
              f"({100 * wins / len(rows):.1f} %, {ties} ties), mean SSIM gain {100 * gain:+.2f} %")


if __name__ == "__main__":
    sys.exit(main())
