#!/usr/bin/env python3
"""Fails when a library's folders include each other against their order.

The library is a folder (the engine, lumivex-core; the GPU runtime,
lumivex-gpu) with its sources under src/ and its public headers under
include/lumivex/<name>/. The order is the file src/layers of the library: one line per layer, top to
bottom, each naming one folder or several peers ('#' starts a comment). A file
belongs to the deepest folder of the order that holds it. It may include files
of its own folder and of folders on lower lines; an include of a peer or of a
folder on a higher line is an arrow against the order, and a file in no folder
of the order is a folder out of place. Both fail.

The graph: one node per folder of src/, an edge a -> b when a file in a
includes (#include "...") a file in b. A public header
include/lumivex/<name>/<path> counts with the source that implements it (a
.cpp under src/ whose first include it is), so the engine's accelerate.hpp,
implemented in settings/, belongs to settings; a public header no source
implements counts as src/<path>, and one that sources of two folders implement
fails. Includes that name nothing of the library (another library, the
standard library) are left out.
Cycles are looked for at every folder depth (analysis, then analysis/motion,
...), since a cycle between two top folders can run through sub-folders that
have none of their own; with every folder in its place there can be none, but
a cycle says more than the single arrow that closes it.

Usage: folder_layers.py <library dir>. Prints what it finds, one include
per arrow, and exits 1; prints the folder count and exits 0 otherwise.
"""
import re
import sys
from pathlib import Path, PurePosixPath

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".inc"}


def public_prefix(library: Path) -> str:
    """How the library's public headers are included (lumivex/core/ for the
    engine): the one folder under include/lumivex/, else the library's name."""
    below = library / "include" / "lumivex"
    folders = sorted(p.name for p in below.iterdir() if p.is_dir()) if below.is_dir() else []
    name = folders[0] if len(folders) == 1 else library.resolve().name.removeprefix("lumivex-")
    return f"lumivex/{name}/"


def library_files(library: Path) -> tuple[dict[str, Path], set[str]]:
    """Library-relative path -> file, public headers under their source path;
    and the relative paths of the public headers."""
    files, public = {}, set()
    public_root = library / "include" / public_prefix(library).rstrip("/")
    for root in (library / "src", public_root):
        if not root.is_dir():
            continue
        for path in sorted(root.rglob("*")):
            if path.is_file() and path.suffix in SOURCE_SUFFIXES:
                rel = path.relative_to(root).as_posix()
                files[rel] = path
                if root == public_root:
                    public.add(rel)
    return files, public


def resolve(target: str, includer: str, files: dict[str, Path], prefix: str) -> str | None:
    if target.startswith(prefix) and target[len(prefix):] in files:
        return target[len(prefix):]
    beside = (PurePosixPath(includer).parent / target).as_posix()
    if beside in files and not target.startswith(prefix):
        return beside
    if target in files:
        return target
    return None


def includes(files: dict[str, Path], prefix: str):
    """(includer, line number, raw target, resolved target) for every include
    inside the library, in file order."""
    for rel, path in files.items():
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if match:
                target = resolve(match.group(1), rel, files, prefix)
                if target is not None:
                    yield rel, number, match.group(1), target


def implementers(public, found, prefix) -> dict[str, list[str]]:
    """Public header -> the folders of the sources of its name whose first
    include it is (a source includes the header it implements first)."""
    first: dict[str, tuple[str, str]] = {}
    for rel, _, raw, target in found:
        if rel.endswith(".cpp") and rel not in first:
            first[rel] = (raw, target)
    out: dict[str, list[str]] = {}
    for rel, (raw, target) in sorted(first.items()):
        same_name = PurePosixPath(rel).stem == PurePosixPath(target).stem
        if raw.startswith(prefix) and target in public and same_name:
            home = PurePosixPath(rel).parent.as_posix()
            if home not in out.setdefault(target, []):
                out[target].append(home)
    return out


def folder(rel: str, depth: int) -> str:
    parts = PurePosixPath(rel).parent.parts
    return "/".join(parts[:depth]) if parts else "(top)"


def read_layers(path: Path) -> list[list[str]]:
    layers = []
    for line in path.read_text(encoding="utf-8").splitlines():
        names = line.split("#", 1)[0].split()
        if names:
            layers.append(names)
    return layers


def place(folder_path: str, layers: list[list[str]]) -> tuple[int, str] | None:
    """(line, entry) of the deepest entry of the order holding the folder."""
    best = None
    for line, names in enumerate(layers):
        for name in names:
            if folder_path == name or folder_path.startswith(name + "/"):
                if best is None or len(name) > len(best[1]):
                    best = (line, name)
    return best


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
    library = Path(argv[1])
    prefix = public_prefix(library)
    files, public = library_files(library)
    if not files:
        print(f"folder_layers: no sources under {library}", file=sys.stderr)
        return 2
    layers_file = library / "src" / "layers"
    if not layers_file.is_file():
        print(f"folder_layers: no order of the folders at {layers_file}", file=sys.stderr)
        return 2
    layers = read_layers(layers_file)
    found = list(includes(files, prefix))
    failed = False

    # Where each file counts: a public header with its implementation.
    home = {rel: rel for rel in files}
    for header, folders in implementers(public, found, prefix).items():
        if len(folders) > 1:
            failed = True
            print(f"public header {header} is implemented in several folders: "
                  + ", ".join(folders))
        home[header] = f"{folders[0]}/{PurePosixPath(header).name}"

    def shown(rel: str) -> str:
        return rel if home[rel] == rel else f"{rel} (implemented in {folder(home[rel], 99)})"

    deepest = max(len(PurePosixPath(home[rel]).parent.parts) for rel in files)
    seen = set()
    for depth in range(1, deepest + 1):
        graph: dict[str, dict[str, str]] = {}
        for rel, number, _, target in found:
            a, b = folder(home[rel], depth), folder(home[target], depth)
            graph.setdefault(a, {})
            graph.setdefault(b, {})
            if a != b:
                graph[a].setdefault(b, f"{rel}:{number} includes {shown(target)}")
        for members, cycle in cycles(graph):
            if tuple(members) in seen:
                continue  # the same folders, already reported at a lower depth
            seen.add(tuple(members))
            failed = True
            print(f"folders in one cycle: {', '.join(members)}")
            print("  for example " + " -> ".join(cycle))
            for a, b in zip(cycle, cycle[1:]):
                print(f"    {a} -> {b}: {graph[a][b]}")

    folders = sorted({folder(home[rel], deepest) for rel in files})
    for f in folders:
        if place(f, layers) is None:
            failed = True
            print(f"folder out of place: {f} is on no line of {layers_file.name}")
    against: dict[tuple[str, str], str] = {}
    for rel, number, _, target in found:
        a, b = place(folder(home[rel], deepest), layers), place(folder(home[target], deepest), layers)
        if a is None or b is None or a[1] == b[1] or b[0] > a[0]:
            continue
        against.setdefault((a[1], b[1]), f"{rel}:{number} includes {shown(target)}")
    for (a, b), where in sorted(against.items()):
        failed = True
        how = "beside it" if place(b, layers)[0] == place(a, layers)[0] else "above it"
        print(f"arrow against the order: {a} -> {b}, {how}: {where}")
    if failed:
        return 1
    print(f"every include follows the order of {len(layers)} layers among {len(folders)} folders "
          f"of {len(files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
