#!/usr/bin/env python3
"""Fails when an engine or runtime test, or a benchmark, is built against the
plug-in's sources.

The engine's tests and benchmarks start from the engine's own values (NL4D's
presets are the engine's); linking the plug-in's front end, or reaching its
folder, would make them depend on the layer above the one they test. Every
object built under the build's tests/lumivex-core, tests/lumivex-gpu,
tests/support and bench folders is read from the build's compile commands
(compile_commands.json): its command must not search lumivex-vs/src, the
folder the front end's library hands to whatever links it.

Usage: plugin_sources_check.py <source dir> <build dir>. Prints each object
built with the plug-in's folder and exits 1; prints what it checked and exits
0 otherwise.
"""
import sys
from pathlib import Path

# The shared reading of the commands, imported without a bytecode file in
# the source tree.
sys.dont_write_bytecode = True
from compile_commands import arguments, entries, output_of

ENGINE_SIDE = ("tests/lumivex-core/", "tests/lumivex-gpu/", "tests/support/", "bench/")


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source_dir, build_dir = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    plugin = (source_dir / "lumivex-vs" / "src").as_posix()
    checked, failed = 0, False
    for entry in entries(build_dir):
        args = arguments(entry)
        output = output_of(args)
        if output is None:
            continue
        built = Path(entry["directory"], output).resolve()
        try:
            rel = built.relative_to(build_dir).as_posix()
        except ValueError:
            continue
        if not rel.startswith(ENGINE_SIDE):
            continue
        checked += 1
        searched = [a[2:] if a.startswith("-I") and len(a) > 2 else a for a in args]
        if any(Path(s).as_posix().rstrip("/") == plugin for s in searched):
            failed = True
            print(f"{rel} (from {entry['file']}) is built against the plug-in's sources, "
                  f"{plugin}")
    if failed:
        return 1
    print(f"{checked} objects of the engine's and the runtime's tests and of the benchmarks "
          "are built without the plug-in's sources")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
