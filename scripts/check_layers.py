#!/usr/bin/env python3
"""Checks that the folders of src/ include each other only downwards, in the layers that the
README's drawing declares (its section "How a file becomes rows").

The drawing's lines "layer N  src/a/  src/b/ ..." name the folders of each layer, from the top
(layer 1). A file may include the files of its own folder and of the folders of the layers
below its folder's; an include of a folder of the same layer (a sibling) or of a layer above
fails, naming the file and the line. So does a folder of src/ that no layer names, and a
layer's folder that src/ does not have: the drawing and the tree stay one.

    scripts/check_layers.py [ROOT]    (ROOT: the work tree, by default this script's)
"""
import pathlib
import re
import sys

SECTION = "## How a file becomes rows"
LAYER = re.compile(r"^\s*layer\s+(\d+)\s+(.*)$")
FOLDER = re.compile(r"\bsrc/([A-Za-z0-9_]+)/")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"')
SOURCES = (".h", ".hpp", ".cpp", ".inc")


def declared_layers(readme):
    """{folder: layer number} from the README's drawing, and the problems found in it."""
    layers, problems = {}, []
    in_section = False
    for number, line in enumerate(readme.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("## "):
            in_section = line.strip() == SECTION
            continue
        match = LAYER.match(line) if in_section else None
        if not match:
            continue
        for folder in FOLDER.findall(match.group(2)):
            if folder in layers:
                problems.append(f"{readme.name}:{number}: src/{folder}/ is in two layers")
            layers[folder] = int(match.group(1))
    if not layers:
        problems.append(f'{readme.name}: no "layer N  src/.../" lines under "{SECTION}"')
    return layers, problems


def includes(src):
    """(file, line number, included folder, included path) for every quoted include of a
    folder of src/ that is not the including file's own."""
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1) != folder and (src / match.group(1)).is_dir():
                yield path, number, match.group(1), line.split('"')[1]


def check(root):
    src = root / "src"
    layers, problems = declared_layers(root / "README.md")
    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    for folder in folders:
        if folder not in layers:
            problems.append(f"src/{folder}/ is in no layer of the README's drawing")
    for folder in sorted(set(layers) - set(folders)):
        problems.append(f"src/{folder}/, in layer {layers[folder]} of the README's drawing, "
                        "does not exist")
    for path, number, target, included in includes(src):
        folder = path.relative_to(src).parts[0]
        if folder not in layers or target not in layers:
            continue  # reported above
        here, there = layers[folder], layers[target]
        if there > here:
            continue
        where = f"{path.relative_to(root)}:{number}: includes {included}"
        if there == here:
            problems.append(f"{where}: {folder}/ and {target}/ are siblings (layer {here})")
        else:
            problems.append(f"{where}: {target}/ (layer {there}) lies above {folder}/ "
                            f"(layer {here})")
    return layers, problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1
                        else pathlib.Path(__file__).resolve().parents[1])
    layers, problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    order = {}
    for folder, layer in layers.items():
        order.setdefault(layer, []).append(folder)
    print("src/: every include goes down the layers " +
          " > ".join(", ".join(sorted(order[n])) for n in sorted(order)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
