#!/usr/bin/env python3
"""Checks that the code's dependencies point one way.

    python3 tools/check_layers.py [ROOT]

Each folder is a layer that may include only its own headers and those of
the layers it builds on (ALLOWED below); the programs see only the public
headers in include/dotart. A unit is a header with the source files that
implement it (a .cpp names its header in its first include); no two units
may need each other, directly or through others. Prints every violation
and exits 1 if there is any.
"""
import os
import re
import sys

# The layer of each public header: the library that implements it.
PUBLIC = {
    "dotart/picture.h": "core",
    "dotart/error.h": "core",
    "dotart/export.h": "core",
    "dotart/named_palettes.h": "core",
    "dotart/version.h": "library",
    "dotart/effects.h": "core",
    "dotart/dither.h": "core",
    "dotart/conversion_settings.h": "core",
    "dotart/animation.h": "core",
    "dotart/conversion.h": "kernels",
    "dotart/picture_io.h": "io",
    "dotart/progress_file.h": "io",
    "dotart/batch.h": "batch",
}

# What each layer may include, besides itself.
ALLOWED = {
    "platform": set(),
    "core": {"platform"},
    "kernels": {"core", "platform"},
    "io": {"core", "platform"},
    "batch": {"kernels", "io", "core", "platform"},
    "library": {"public"},
    "settings": {"platform"},
    "messages": {"public"},
    "app": {"public", "settings", "messages", "platform"},
    "cli": {"public", "settings", "messages", "platform"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def sources(root):
    for top in ("include", "src"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp", ".inc")):
                    yield os.path.relpath(os.path.join(folder, name), root)


def key_of(path):
    """The name other files include `path` by."""
    parts = path.split(os.sep)
    return "/".join(parts[1:])


def layer_of_key(key):
    if key in PUBLIC:
        return PUBLIC[key]
    return key.split("/")[0]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    files = {key_of(path): path for path in sources(root)}
    includes = {}
    for key, path in files.items():
        with open(os.path.join(root, path), encoding="utf-8") as f:
            includes[key] = [name for name in INCLUDE.findall(f.read()) if name in files]

    problems = []
    for key, names in includes.items():
        layer = layer_of_key(key)
        for name in names:
            target = layer_of_key(name)
            public_ok = "public" in ALLOWED[layer] and name in PUBLIC
            if target != layer and target not in ALLOWED[layer] and not public_ok:
                problems.append(f"{files[key]}: {layer} may not include {name} ({target})")

    # Units: a source file joins the header it includes first.
    unit = {key: key for key in files}
    for key, names in includes.items():
        if key.endswith(".cpp") and names:
            with open(os.path.join(root, files[key]), encoding="utf-8") as f:
                first = INCLUDE.search(f.read())
            if first and first.group(1) in files:
                unit[key] = first.group(1)
    edges = {}
    for key, names in includes.items():
        for name in names:
            if unit[name] != unit[key]:
                edges.setdefault(unit[key], set()).add(unit[name])

    # Tarjan's strongly connected components: any with two units is a cycle.
    index, low, stack, on_stack, counter = {}, {}, [], set(), [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for other in sorted(edges.get(node, ())):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            component = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                component.append(other)
                if other == node:
                    break
            if len(component) > 1:
                problems.append("units that need each other: " + ", ".join(sorted(component)))

    for node in sorted(set(unit.values())):
        if node not in index:
            visit(node)

    for problem in problems:
        print(problem)
    print(f"layers: {len(files)} files, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
