#!/usr/bin/env python3
"""Fails on an include that runs up the layers.

The CMake targets keep a call from running upward (it fails to link), but a
header-only part (the estimator's templates, the accelerator's inline code)
links wherever it is included. This reads every quoted #include of the
source folders and checks it against the order below, so that the rule holds
for headers too.

    check_layers.py ROOT

A folder may include its own files and those of a folder of a lower rank; a
folder of the same rank (tools beside the Windows framework) is no lower.
Every folder under ROOT holding C++ must be in the table or excluded, so that
a new folder is given its place rather than passing unchecked.
"""

import pathlib
import re
import sys

# Folder (relative to the root, the longest match wins) -> rank.
LAYERS = {
    "platform": 0,
    "scene": 1,
    "render": 2,
    "accel": 3,
    "startup": 4,
    "sampling": 5,
    "estimators": 6,
    "film": 7,
    "workers": 8,
    "tools": 9,
    "framework": 9,  # the Windows framework, above the whole core
    "ui": 10,
}
EXCLUDED = ("tests", "bench", "build", "cmake", "scripts", "docs")
SOURCES = {".h", ".hpp", ".cpp", ".inl"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(relative):
    """The table's folder that holds relative (a POSIX path), or None."""
    best = None
    for folder in LAYERS:
        if relative == folder or relative.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main(argv):
    if len(argv) != 2:
        print("usage: check_layers.py ROOT", file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    faults = []
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root).as_posix()
        top = relative.split("/")[0]
        if path.suffix not in SOURCES or not path.is_file():
            continue
        if top.startswith(".") or top.startswith("build") or top in EXCLUDED:
            continue
        here = layer_of(relative)
        if here is None:
            faults.append(f"{relative}: in no layer (give its folder a place in cmake/check_layers.py)")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target.split("/")[0] in ("tests", "bench"):
                faults.append(f"{relative}:{number}: includes {target}, which no source may")
                continue
            there = layer_of(target)
            if there is None or there == here:
                continue  # a file beside it, or a folder's own header
            if LAYERS[there] >= LAYERS[here]:
                faults.append(f"{relative}:{number}: {here}/ (rank {LAYERS[here]}) includes {target}, "
                              f"which is in {there}/ (rank {LAYERS[there]}): not below it")
    # The faults and their count on one stream: on two, a pipe holds standard
    # output back and the count comes before the faults it counts.
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} fault(s) against the layers", file=sys.stderr)
        return 1
    print("every include points down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
