#!/usr/bin/env python3
"""Fails unless every build makes a missing field initializer an error.

A record filled by name that leaves out a field without a default must stop
the build on any machine, even one whose other warnings are not errors (a
user's: scripts/install, scripts/demo): docs/developing.md's guides to adding
an argument and a kernel count on it.

Reads the build's compile commands (compile_commands.json) and checks that
  1. every project source is compiled with -Werror=missing-field-initializers
     and that no later option turns the warning or its error off again;
  2. a source's own command with every plain -Werror taken out (a build
     configured without LUMIVEX_WARNINGS_AS_ERRORS, as a user's is) refuses fixtures/fill_leaves_a_field_out.cpp,
     naming the missing initializer, and takes
     fixtures/fill_gives_every_field.cpp, the same record filled whole.

Usage: missing_field_check.py <source dir> <build dir>. Prints what it finds
wrong and exits 1; prints what it checked and exits 0 otherwise.
"""
import subprocess
import sys
import tempfile
from pathlib import Path

# The shared reading of the commands, imported without a bytecode file in
# the source tree.
sys.dont_write_bytecode = True
from compile_commands import arguments, own_entries, syntax_only

ERROR = "-Werror=missing-field-initializers"
# Options after ERROR that would undo it for a source.
UNDOING = {"-Wno-error=missing-field-initializers", "-Wno-missing-field-initializers",
           "-Wno-extra", "-w"}
# The source whose command compiles the fixtures: an engine source, built
# like every other.
REPRESENTATIVE = "lumivex-core/src/model/nl4d_presets.cpp"


def undone(args: list[str]) -> str | None:
    """The option that takes the error back after it is given, if any."""
    if ERROR not in args:
        return f"{ERROR} is not given"
    after = args[len(args) - 1 - args[::-1].index(ERROR) + 1:]
    for option in after:
        if option in UNDOING:
            return f"{option} follows {ERROR}"
    return None


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source_dir, build_dir = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    failed = False
    checked = 0
    representative = None
    for rel, entry in own_entries(source_dir, build_dir):
        args = arguments(entry)
        checked += 1
        if (problem := undone(args)) is not None:
            failed = True
            print(f"{rel}: a missing field initializer is not an error: {problem}")
        if rel == REPRESENTATIVE:
            representative = entry
    if representative is None:
        print(f"no compile command for {REPRESENTATIVE} in {build_dir}/compile_commands.json")
        return 1

    fixtures = Path(__file__).resolve().parent / "fixtures"
    args = arguments(representative)
    with tempfile.TemporaryDirectory() as scratch:
        def compile_fixture(name: str) -> subprocess.CompletedProcess:
            return subprocess.run(syntax_only(args, fixtures / name, drop=("-Werror",)),
                                  cwd=scratch, capture_output=True, text=True, check=False)

        whole = compile_fixture("fill_gives_every_field.cpp")
        if whole.returncode != 0:
            failed = True
            print("the record filled whole does not compile with the build's flags:\n"
                  + whole.stderr)
        partial = compile_fixture("fill_leaves_a_field_out.cpp")
        if partial.returncode == 0:
            failed = True
            print("a fill that leaves out a field compiles without -Werror: "
                  "a missing field initializer is only a warning\n" + partial.stderr)
        elif "missing initializer" not in partial.stderr:
            failed = True
            print("the fill that leaves out a field fails, but not for its missing "
                  "initializer:\n" + partial.stderr)
    if failed:
        return 1
    print(f"{checked} sources compile a missing field initializer as an error, "
          "and a fill that leaves one out stops the build without -Werror")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
