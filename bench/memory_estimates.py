#!/usr/bin/env python3
"""Holds each picture's memory estimate, as a --max-memory limit tells it,
against the peak GNU time measures for its conversion, and prints both.

    python3 bench/memory_estimates.py CLI [--options '...'] FOLDER_OR_FILE...

The estimate is read from the refusal a limit of 1 MB gives ("about N MB
needed"); the peak less that of a 1 x 1 picture (the program itself) must
stay under it. Inputs that fail without a limit are listed as such. With a
moved contrast that refusal names the road a tight limit takes (the levels
counted on a decode of their own, the rows streamed on a second), so the
peak of that road is measured too, under a limit of the estimate and the
program."""
import os
import re
import shlex
import subprocess
import sys
import tempfile

from picture_inputs import inputs_of

NEEDED = re.compile(r"about (\d+) MB needed")


def peak_kb(cli, options, path, out, limit_mb=None):
    limit = [] if limit_mb is None else ["--max-memory", str(limit_mb)]
    done = subprocess.run(["/usr/bin/time", "-f", "%M", cli, "--no-config", "-q", "-j", "1",
                           *limit, *options, "-o", out, path], capture_output=True, text=True,
                          errors="replace")
    return done.returncode, int(done.stderr.strip().splitlines()[-1])


def contrast_moved(options):
    for i, option in enumerate(options[:-1]):
        if option == "--contrast" and float(options[i + 1]) != 1.0:
            return True
    return False


def estimate_mb(cli, options, path, out):
    done = subprocess.run([cli, "--no-config", "-q", "-j", "1", "--max-memory", "1", *options,
                           "-o", out, path], capture_output=True, text=True, errors="replace")
    found = NEEDED.search(done.stderr)
    return int(found.group(1)) if found else None


def main():
    arguments = sys.argv[1:]
    cli = arguments.pop(0)
    options = []
    if arguments and arguments[0] == "--options":
        options = shlex.split(arguments[1])
        arguments = arguments[2:]
    with tempfile.TemporaryDirectory() as out:
        tiny = os.path.join(out, "tiny.png")
        # Debian's Python, where python3-pil is.
        subprocess.run(["/usr/bin/python3", "-c", "import sys; from PIL import Image; "
                        "Image.new('RGB', (1, 1)).save(sys.argv[1])", tiny], check=True)
        _, program = peak_kb(cli, [], tiny, out)
        over, worst = 0, None
        print(f"program alone: {program / 1024:.0f} MB")
        print("estimate MB  peak MB  peak-program/estimate  file")
        for path in inputs_of(arguments):
            code, peak = peak_kb(cli, options, path, out)
            if code != 0:
                print(f"{'':>11}  {peak / 1024:7.0f}  {'(fails)':>21}  {path}")
                continue
            estimate = estimate_mb(cli, options, path, out)
            if estimate is None:
                print(f"{'?':>11}  {peak / 1024:7.0f}  {'(no estimate)':>21}  {path}")
                continue
            if contrast_moved(options):
                code, peak = peak_kb(cli, options, path, out, estimate + program // 1024 + 2)
                if code != 0:
                    print(f"{estimate:11d}  {'':>7}  {'(fails in its limit)':>21}  {path}")
                    over += 1
                    continue
            ratio = (peak - program) / 1024 / estimate
            over += ratio > 1
            worst = ratio if worst is None else max(worst, ratio)
            print(f"{estimate:11d}  {peak / 1024:7.0f}  {ratio:21.2f}  {path}")
        print(f"worst peak-program/estimate: "
              f"{'none converted' if worst is None else f'{worst:.2f}'}; over the estimate: {over}")
        return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
