#!/usr/bin/env python3
"""Fails when the engine's folders include each other in a cycle.

The graph: one node per folder of lumivex-core/src, an edge a -> b when a file
in a includes (#include "...") a file in b. A public header
include/lumivex/core/<path> counts as the source src/<path>, so the public
frame/layout.hpp belongs to the frame folder. Includes that name nothing of the
engine (the runtime, the standard library) are left out. The check runs at
every folder depth (analysis, then analysis/motion, ...), since a cycle between
two top folders can run through sub-folders that have none of their own.

Usage: folder_cycles.py <lumivex-core dir>. Prints each cycle it finds, one
include per step, and exits 1; prints the folder count and exits 0 otherwise.
"""
import re
import sys
from pathlib import Path, PurePosixPath

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
PUBLIC_PREFIX = "lumivex/core/"
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".inc"}


def engine_files(core: Path) -> dict[str, Path]:
    """Engine-relative path -> file, public headers under their source path."""
    files = {}
    for root in (core / "src", core / "include" / "lumivex" / "core"):
        if not root.is_dir():
            continue
        for path in sorted(root.rglob("*")):
            if path.is_file() and path.suffix in SOURCE_SUFFIXES:
                files[path.relative_to(root).as_posix()] = path
    return files


def resolve(target: str, includer: str, files: dict[str, Path]) -> str | None:
    if target.startswith(PUBLIC_PREFIX) and target[len(PUBLIC_PREFIX):] in files:
        return target[len(PUBLIC_PREFIX):]
    beside = (PurePosixPath(includer).parent / target).as_posix()
    if beside in files and not target.startswith(PUBLIC_PREFIX):
        return beside
    if target in files:
        return target
    return None


def include_edges(files: dict[str, Path]):
    """(includer, line number, included) for every include inside the engine."""
    for rel, path in files.items():
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if match:
                target = resolve(match.group(1), rel, files)
                if target is not None:
                    yield rel, number, target


def folder(rel: str, depth: int) -> str:
    parts = PurePosixPath(rel).parent.parts
    return "/".join(parts[:depth]) if parts else "(top)"


def cycles(graph: dict[str, dict[str, str]]) -> list[tuple[list[str], list[str]]]:
    """Per strongly connected component of more than one folder: its folders
    and one shortest cycle through them."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def connect(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph.get(node, {})):
            if nxt not in index:
                connect(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.add(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append((sorted(component), cycle_through(graph, min(component), component)))

    for node in sorted(graph):
        if node not in index:
            connect(node)
    return found


def cycle_through(graph, start, component) -> list[str]:
    """A shortest path from start back to start inside the component."""
    paths = {start: [start]}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for nxt in sorted(graph[node]):
            if nxt == start:
                return paths[node] + [start]
            if nxt in component and nxt not in paths:
                paths[nxt] = paths[node] + [nxt]
                queue.append(nxt)
    raise AssertionError("a strongly connected component without a cycle")


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    core = Path(argv[1])
    files = engine_files(core)
    if not files:
        print(f"folder_cycles: no engine sources under {core}", file=sys.stderr)
        return 2
    edges = list(include_edges(files))
    deepest = max(len(PurePosixPath(rel).parent.parts) for rel in files)
    seen = set()
    for depth in range(1, deepest + 1):
        graph: dict[str, dict[str, str]] = {}
        for rel, number, target in edges:
            a, b = folder(rel, depth), folder(target, depth)
            graph.setdefault(a, {})
            graph.setdefault(b, {})
            if a != b:
                graph[a].setdefault(b, f"{rel}:{number} includes {target}")
        for members, cycle in cycles(graph):
            if tuple(members) in seen:
                continue  # the same folders, already reported at a lower depth
            seen.add(tuple(members))
            print(f"folders in one cycle: {', '.join(members)}")
            print("  for example " + " -> ".join(cycle))
            for a, b in zip(cycle, cycle[1:]):
                print(f"    {a} -> {b}: {graph[a][b]}")
    if seen:
        return 1
    folders = {folder(rel, deepest) for rel in files}
    print(f"no folder cycle among {len(folders)} folders of {len(files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
