#!/usr/bin/env python3
"""Converts the same pictures with two builds of dotart-cli and lists every
input whose result differs: other bytes out, or a failure of another kind.

    python3 bench/compare_builds.py [--animations] OLD_CLI NEW_CLI FOLDER_OR_FILE...

Each option set below (with --animations, those that keep an animation's
frames) runs once per build over all inputs (linked into one
folder under unique names); failures are compared by the words of their
kind, before the library's own words in parentheses, which may change."""
import os
import re
import subprocess
import sys
import tempfile

from picture_inputs import inputs_of

OPTION_SETS = [
    [],
    ["-p", "1", "-c", "256", "--keep-alpha"],
    ["-p", "3", "-c", "8", "--brightness", "1.2", "--contrast", "1.1", "--saturation", "1.3",
     "-e", "blur", "--auto-orient", "--indexed"],
    # Tone that needs no level counts, with effects: the road that decodes
    # rows as the shrink asks for them.
    ["--brightness", "1.3", "-e", "invert", "-e", "sharpen", "--auto-orient"],
    ["-p", "5", "-c", "32", "--saturation", "0.6", "-e", "grayscale", "-e", "blur",
     "-e", "channel-invert"],
    ["--fast", "-p", "24", "--size", "small"],
]
ANIMATION_SETS = [
    ["--animation", "auto"],
    ["--animation", "gif", "--keep-alpha", "-c", "64"],
    ["--animation", "apng", "--keep-alpha", "--indexed", "-p", "3"],
    # APNG's RGB and RGBA frames, as the palette frames above are.
    ["--animation", "apng", "-p", "2"],
    ["--animation", "apng", "--keep-alpha", "-p", "1", "-c", "256"],
    ["--animation", "auto", "--size", "small", "-e", "blur"],
    ["--animation", "auto", "--grid", "auto"],
]
FAILURE = re.compile(r"^変換失敗: (.*) -> ([^(]*)")


def run(cli, inputs, options, out):
    os.makedirs(out)
    done = subprocess.run([cli, "--no-config", "-j", "2", *options, "-o", out, *inputs],
                          capture_output=True, text=True, errors="replace")
    failures = {}
    for line in (done.stdout + done.stderr).splitlines():
        match = FAILURE.match(line)
        if match:
            failures[os.path.basename(match.group(1))] = match.group(2).strip()
    outputs = {}
    for name in os.listdir(out):
        with open(os.path.join(out, name), "rb") as f:
            outputs[name] = f.read()
    return failures, outputs


def main():
    arguments = sys.argv[1:]
    option_sets = OPTION_SETS
    if arguments[0] == "--animations":
        option_sets, arguments = ANIMATION_SETS, arguments[1:]
    old, new, roots = arguments[0], arguments[1], arguments[2:]
    with tempfile.TemporaryDirectory() as work:
        inputs = []
        for i, path in enumerate(inputs_of(roots)):
            link = os.path.join(work, "in", f"{i:05d}_{os.path.basename(path)}")
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.symlink(os.path.abspath(path), link)
            inputs.append(link)
        differing = 0
        for n, options in enumerate(option_sets):
            old_failures, old_outputs = run(old, inputs, options, os.path.join(work, f"old{n}"))
            new_failures, new_outputs = run(new, inputs, options, os.path.join(work, f"new{n}"))
            same = 0
            for name in sorted(set(old_outputs) | set(new_outputs)):
                if old_outputs.get(name) == new_outputs.get(name):
                    same += 1
                else:
                    differing += 1
                    print(f"{' '.join(options) or '(defaults)'}: {name}: output "
                          f"{'differs' if name in old_outputs and name in new_outputs else 'only in one build'}")
            for name in sorted(set(old_failures) | set(new_failures)):
                if old_failures.get(name) != new_failures.get(name):
                    differing += 1
                    print(f"{' '.join(options) or '(defaults)'}: {name}: "
                          f"{old_failures.get(name, 'converts')} -> {new_failures.get(name, 'converts')}")
            print(f"{' '.join(options) or '(defaults)'}: {len(inputs)} inputs, {same} outputs "
                  f"the same, {len(old_failures)} and {len(new_failures)} failures")
        return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
