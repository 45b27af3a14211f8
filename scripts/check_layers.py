#!/usr/bin/env python3
"""Checks that the folders of src/ include each other in one direction only.

Reads every quoted #include "folder/file" of src/, builds the graph of folders, and fails
when a folder reaches itself through others (a circle), printing the path of that circle.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"', re.M)


def folder_graph(src):
    graph = {}
    for path in src.rglob("*"):
        if path.suffix not in (".h", ".hpp", ".cpp", ".inc") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        edges = graph.setdefault(folder, set())
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if target != folder and (src / target).is_dir():
                edges.add(target)
    return graph


def find_circle(graph):
    state = {}  # folder -> "open" while on the path, "done" once all its edges are seen

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return path + [node, nxt]
            if nxt not in state:
                found = visit(nxt, path + [node])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                start = found.index(found[-1])
                return found[start:]
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[1])
    graph = folder_graph(root / "src")
    circle = find_circle(graph)
    for folder in sorted(graph):
        print(f"{folder} -> {', '.join(sorted(graph[folder])) or '(nothing)'}")
    if circle:
        print("include circle: " + " -> ".join(circle), file=sys.stderr)
        return 1
    print("no include circle between the folders of src/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
