#!/usr/bin/env python3
"""Fails unless a compiler warning stops every build of ours, CI or not.

A warning that was an error only in CI once failed a CI run that had passed
every local build. So warnings are errors wherever the project is configured
(the top-level CMakeLists.txt), and LUMIVEX_WARNINGS_AS_ERRORS=OFF, for a
compiler we have not tried, is the only way out. This checks that
  1. every project source of this build is compiled with -Werror, with no
     later option taking it back, unless this build was configured with
     LUMIVEX_WARNINGS_AS_ERRORS=OFF (then it says so and checks the rest);
  2. the project configured afresh with CI unset, in a folder whose cache
     holds LUMIVEX_WERROR=OFF (the choice a folder first configured without
     CI kept before), compiles its sources with -Werror, and an engine
     source's command from there refuses fixtures/unused_variable.cpp,
     naming the variable, while it takes fixtures/fill_gives_every_field.cpp.

Usage: warnings_check.py <cmake> <source dir> <build dir>. Prints what it
finds wrong and exits 1; prints what it checked and exits 0 otherwise.
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# The shared reading of the commands, imported without a bytecode file in
# the source tree.
sys.dont_write_bytecode = True
from compile_commands import arguments, own_entries, syntax_only

# Options after -Werror that take it back for every warning.
UNDOING = {"-Wno-error", "-w"}
# The source whose command compiles the fixtures: an engine source, built
# like every other.
REPRESENTATIVE = "lumivex-core/src/model/nl4d_presets.cpp"


def cached(build_dir: Path, name: str) -> str | None:
    text = (build_dir / "CMakeCache.txt").read_text(encoding="utf-8", errors="replace")
    match = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", text, re.MULTILINE)
    return match.group(1) if match else None


def not_errors(source_dir: Path, build_dir: Path) -> tuple[list[str], int, dict | None]:
    """The sources of a build whose warnings are not errors, with why; how
    many sources were read; the representative source's entry."""
    problems, checked, representative = [], 0, None
    for rel, entry in own_entries(source_dir, build_dir):
        args = arguments(entry)
        checked += 1
        if rel == REPRESENTATIVE:
            representative = entry
        if "-Werror" not in args:
            problems.append(f"{rel}: compiled without -Werror")
            continue
        after = args[len(args) - args[::-1].index("-Werror"):]
        undoing = [o for o in after if o in UNDOING]
        if undoing:
            problems.append(f"{rel}: {undoing[0]} follows -Werror")
    return problems, checked, representative


def main(argv: list[str]) -> int:
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    cmake = argv[1]
    source_dir, build_dir = Path(argv[2]).resolve(), Path(argv[3]).resolve()
    failed = False

    if cached(build_dir, "LUMIVEX_WARNINGS_AS_ERRORS") in ("OFF", "FALSE", "NO", "0"):
        print(f"{build_dir} was configured with LUMIVEX_WARNINGS_AS_ERRORS=OFF: "
              "its own commands are not checked")
    else:
        problems, checked, _ = not_errors(source_dir, build_dir)
        for p in problems:
            print(p)
        failed |= bool(problems)
        if checked == 0:
            print(f"no project source in {build_dir}/compile_commands.json")
            failed = True

    fixtures = Path(__file__).resolve().parent / "fixtures"
    env = {k: v for k, v in os.environ.items() if k != "CI"}
    with tempfile.TemporaryDirectory() as scratch:
        fresh = Path(scratch, "build")
        generator = cached(build_dir, "CMAKE_GENERATOR") or "Ninja"
        configure = subprocess.run(
            [cmake, "-S", str(source_dir), "-B", str(fresh), "-G", generator,
             "-DLUMIVEX_WERROR=OFF", "-DBUILD_TESTING=OFF"],
            env=env, capture_output=True, text=True, check=False)
        if configure.returncode != 0:
            print("the project does not configure without CI:\n" + configure.stdout +
                  configure.stderr)
            return 1
        problems, checked, representative = not_errors(source_dir, fresh)
        for p in problems:
            print(f"configured without CI and with LUMIVEX_WERROR=OFF cached: {p}")
        failed |= bool(problems)
        if representative is None:
            print(f"no compile command for {REPRESENTATIVE} in a fresh configure")
            return 1
        args = arguments(representative)

        def compile_fixture(name: str) -> subprocess.CompletedProcess:
            return subprocess.run(syntax_only(args, fixtures / name), cwd=scratch, env=env,
                                  capture_output=True, text=True, check=False)

        clean = compile_fixture("fill_gives_every_field.cpp")
        if clean.returncode != 0:
            failed = True
            print("a source without warnings does not compile with the fresh build's flags:\n"
                  + clean.stderr)
        warned = compile_fixture("unused_variable.cpp")
        if warned.returncode == 0:
            failed = True
            print("a source with an unused variable compiles in a build configured without "
                  "CI: its warning is not an error\n" + warned.stderr)
        elif "left_unused" not in warned.stderr or "error" not in warned.stderr:
            failed = True
            print("the source with an unused variable fails, but not for its warning:\n"
                  + warned.stderr)
    if failed:
        return 1
    print(f"{checked} sources of a build configured without CI (and with an old "
          "LUMIVEX_WERROR=OFF cached) compile warnings as errors, and an unused variable "
          "stops it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
