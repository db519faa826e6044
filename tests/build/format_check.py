#!/usr/bin/env python3
"""Fails unless every C and C++ file of the source tree is formatted as the
project's .clang-format says.

The files are those git knows of (tracked, or new and not ignored), or, in a
tree without git, every .c, .h, .cpp and .hpp outside the build folders and
third_party/. Each is checked with `clang-format --dry-run --Werror`; the
files that are not clean are named with the first lines clang-format would
change, and `clang-format -i FILE` formats one.

Formats differ between clang-format's versions, so the check takes version
14 (Debian 12's `clang-format`, which scripts/setup installs): clang-format-14
where it is on the path, else clang-format when it is that version. Without
it the check is skipped with a message (exit 77, which CTest counts as
skipped), except under CI=true, where it fails: CI never passes by skipping.

Usage: format_check.py <source dir> [FILE...]: with files, only those (each
relative to the source dir or absolute). Exits 1 when a file is not clean,
0 when every file is.
"""
import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

VERSION = 14
SKIPPED = 77
SUFFIXES = (".c", ".h", ".cpp", ".hpp")
# Folders of a tree without git that hold no source of ours.
NOT_OURS = ("build", "third_party", ".git", ".cache")


def find_clang_format() -> tuple[str | None, str]:
    """The clang-format of VERSION, or None and what was found instead."""
    found = []
    for name in (f"clang-format-{VERSION}", "clang-format"):
        path = shutil.which(name)
        if path is None:
            continue
        out = subprocess.run([path, "--version"], capture_output=True, text=True,
                             check=False).stdout
        match = re.search(r"version (\d+)\.", out)
        if match and int(match.group(1)) == VERSION:
            return path, ""
        found.append(f"{path} is {out.strip() or 'of an unknown version'}")
    return None, "; ".join(found) or "no clang-format on the path"


def source_files(source_dir: Path) -> list[Path]:
    try:
        listed = subprocess.run(
            ["git", "-C", str(source_dir), "ls-files", "-z", "--cached", "--others",
             "--exclude-standard"], capture_output=True, check=False)
    except FileNotFoundError:  # no git on the machine
        listed = None
    if listed is not None and listed.returncode == 0:
        names = [n for n in listed.stdout.decode().split("\0") if n]
        files = [source_dir / n for n in names]
    else:
        files = []
        for parent, dirs, names in os.walk(source_dir):
            dirs[:] = [d for d in dirs
                       if not (Path(parent) == source_dir and d.startswith(NOT_OURS))]
            files += [Path(parent, n) for n in names]
    return sorted(f for f in files if f.suffix in SUFFIXES and f.is_file())


def check(clang_format: str, source_dir: Path, file: Path) -> str | None:
    """What clang-format says of a file that is not clean, else None."""
    run = subprocess.run([clang_format, "--dry-run", "--Werror", str(file)], cwd=source_dir,
                         capture_output=True, text=True, check=False)
    if run.returncode == 0:
        return None
    lines = run.stderr.splitlines()
    return "\n".join(lines[:6] + ([f"  ... ({len(lines) - 6} more lines)"] if len(lines) > 6
                                  else []))


def main(argv: list[str]) -> int:
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    source_dir = Path(argv[1]).resolve()
    clang_format, instead = find_clang_format()
    if clang_format is None:
        message = (f"clang-format {VERSION} is needed to check the formatting ({instead}); "
                   "scripts/setup installs it")
        if os.environ.get("CI") == "true":
            print(f"{message}: required under CI")
            return 1
        print(f"skipped: {message}")
        return SKIPPED
    files = [Path(f) if Path(f).is_absolute() else source_dir / f for f in argv[2:]]
    if not files:
        files = source_files(source_dir)
    if not (source_dir / ".clang-format").is_file():
        print(f"no .clang-format in {source_dir}")
        return 1
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        found = list(pool.map(lambda f: check(clang_format, source_dir, f), files))
    unclean = [(f, text) for f, text in zip(files, found) if text is not None]
    for f, text in unclean:
        print(f"{f.relative_to(source_dir)} is not formatted as .clang-format says:\n{text}\n")
    if unclean:
        print(f"{len(unclean)} of {len(files)} files are not formatted; "
              f"`{Path(clang_format).name} -i FILE` formats one")
        return 1
    print(f"{len(files)} files are formatted as .clang-format says ({clang_format})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
