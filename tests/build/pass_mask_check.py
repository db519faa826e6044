#!/usr/bin/env python3
"""Fails unless a temporal radius too large for NL4D's pass mask stops the
build.

An NL4D stream keeps, for each frame it holds, a mask of the passes it
holds (streams/nl4d/schedule.hpp, pass_bit): 4r + 1 bits in 64, so r may be
at most 15; a larger one shifts past the mask, which is undefined. The
largest radius (kMaxTemporalRadius, lumivex/core/parameter_rules.hpp) is 8,
and a static_assert beside the mask says what it may become. This compiles
schedule.cpp with its own command (from compile_commands.json) over a copy
of parameter_rules.hpp whose largest radius is 15, which must compile, and
16, which must stop the build at that assertion.

Usage: pass_mask_check.py <source dir> <build dir>. Prints what it finds
wrong and exits 1; prints what it checked and exits 0 otherwise.
"""
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# The shared reading of the commands, imported without a bytecode file in
# the source tree.
sys.dont_write_bytecode = True
from compile_commands import arguments, entries, syntax_only

SOURCE = "lumivex-core/src/streams/nl4d/schedule.cpp"
RULES = "lumivex/core/parameter_rules.hpp"
RULES_DIR = "lumivex-core/include"
LIMIT = re.compile(r"(inline constexpr uint32_t kMaxTemporalRadius = )(\d+);")


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source_dir, build_dir = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    entry = next((e for e in entries(build_dir)
                  if Path(e["directory"], e["file"]).resolve() == source_dir / SOURCE), None)
    if entry is None:
        print(f"no compile command for {SOURCE} in {build_dir}/compile_commands.json")
        return 1
    rules = (source_dir / RULES_DIR / RULES).read_text(encoding="utf-8")
    if not LIMIT.search(rules):
        print(f"{RULES} declares no kMaxTemporalRadius as this check reads it")
        return 1
    failed = False
    with tempfile.TemporaryDirectory() as scratch:
        def compile_with(radius: int) -> subprocess.CompletedProcess:
            # The copy's folder is searched before the project's own.
            folder = Path(scratch, f"radius-{radius}")
            copy = folder / RULES
            copy.parent.mkdir(parents=True)
            copy.write_text(LIMIT.sub(rf"\g<1>{radius};", rules), encoding="utf-8")
            args = arguments(entry)
            command = syntax_only(args, source_dir / SOURCE)
            command.insert(1, f"-I{folder}")
            return subprocess.run(command, cwd=scratch, capture_output=True, text=True,
                                  check=False)

        fits = compile_with(15)
        if fits.returncode != 0:
            failed = True
            print("a largest temporal radius of 15, whose 61 bits fit the mask, does not "
                  "compile:\n" + fits.stderr)
        too_large = compile_with(16)
        if too_large.returncode == 0:
            failed = True
            print("a largest temporal radius of 16, whose 65 bits pass the 64-bit pass mask, "
                  "compiles: nothing stops the build")
        elif "pass mask" not in too_large.stderr:
            failed = True
            print("a largest temporal radius of 16 fails, but not at the pass mask's "
                  "assertion:\n" + too_large.stderr)
    if failed:
        return 1
    print("a largest temporal radius of 15 compiles and one of 16 stops the build at the "
          "pass mask")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
