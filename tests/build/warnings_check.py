#!/usr/bin/env python3
"""Fails unless a compiler warning stops the project's builds and no user's.

A user's compiler is often newer than ours (README invites Ubuntu 24.04,
Debian 13, Fedora and Arch) and warns of more: a warning we never saw must not
stop an install. A warning that stopped only CI once failed a CI run that had
passed every local one: the suite's builds, a developer's as CI's, must stop
on it. So scripts/test (which CI runs) configures its folders with
LUMIVEX_WARNINGS_AS_ERRORS=ON, and scripts/install, scripts/demo and CMake by
hand keep the default, OFF. This checks that
  1. every project source of this build is compiled with -Werror, with no
     later option taking it back, unless this build was configured without
     it (then it says so; under CI=true that fails: CI builds as
     scripts/test does);
  2. the real scripts, run with stand-ins for the commands that would
     install packages (dpkg-query), build and install (cmake --build,
     cmake --install) and run the tests (ctest), configure folders of their
     own with the real CMake, and that
     - scripts/install's fresh folder compiles its sources without -Werror
       (but with -Werror=missing-field-initializers): an engine source's
       command from there compiles fixtures/unused_variable.cpp with a
       warning naming the variable, and refuses
       fixtures/fill_leaves_a_field_out.cpp;
     - scripts/demo's fresh folder is configured the same way;
     - scripts/test with CI=true, in the folder scripts/install made,
       configures it again with -Werror on every source, and the same command
       refuses fixtures/unused_variable.cpp, naming the variable, while it
       takes fixtures/fill_gives_every_field.cpp;
     - scripts/install in that folder keeps its choice and says so (a
       developer's folder is not turned back and forth).

Usage: warnings_check.py <cmake> <source dir> <build dir>. Prints what it
finds wrong and exits 1; prints what it checked and exits 0 otherwise.
"""
import os
import re
import shutil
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
FIELD_ERROR = "-Werror=missing-field-initializers"

# Stand-ins on the scripts' PATH. cmake runs the real CMake to configure and
# records, without running, a build or an install; ctest runs the real one to
# list the tests (scripts/test-resources reads their memory) and records a
# run without running it; dpkg-query finds every package installed. Each
# appends its command line to $LMX_STAND_IN_LOG.
CMAKE_STAND_IN = """#!/bin/bash
echo "cmake $*" >>"$LMX_STAND_IN_LOG"
for a in "$@"; do
  [[ "$a" == --build || "$a" == --install ]] && exit 0
done
exec "$LMX_REAL_CMAKE" "$@"
"""
RECORDING_STAND_IN = """#!/bin/bash
echo "{name} $*" >>"$LMX_STAND_IN_LOG"
{body}
"""


def cached(build_dir: Path, name: str) -> str | None:
    try:
        text = (build_dir / "CMakeCache.txt").read_text(encoding="utf-8", errors="replace")
    except FileNotFoundError:
        return None
    match = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", text, re.MULTILINE)
    return match.group(1) if match else None


def is_off(value: str | None) -> bool:
    return value is None or value.upper() in ("", "OFF", "FALSE", "NO", "0")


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


def errors(source_dir: Path, build_dir: Path) -> tuple[list[str], int, dict | None]:
    """The sources of a build compiled with a plain -Werror (or without the
    missing field's error); how many were read; the representative's entry."""
    problems, checked, representative = [], 0, None
    for rel, entry in own_entries(source_dir, build_dir):
        args = arguments(entry)
        checked += 1
        if rel == REPRESENTATIVE:
            representative = entry
        if "-Werror" in args:
            problems.append(f"{rel}: compiled with -Werror")
        if FIELD_ERROR not in args:
            problems.append(f"{rel}: compiled without {FIELD_ERROR}")
    return problems, checked, representative


class Roads:
    """The scripts run in a scratch folder with the stand-ins on their PATH."""

    def __init__(self, cmake: str, source_dir: Path, scratch: Path):
        self.source_dir = source_dir
        self.scratch = scratch
        self.log = scratch / "stand-ins.log"
        bin_dir = scratch / "bin"
        bin_dir.mkdir()
        stand_ins = {
            "cmake": CMAKE_STAND_IN,
            "dpkg-query": RECORDING_STAND_IN.format(name="dpkg-query",
                                                    body="printf 'install ok installed'"),
            "ctest": RECORDING_STAND_IN.format(
                name="ctest",
                body='for a in "$@"; do [[ "$a" == --show-only* ]] && exec "$LMX_REAL_CTEST" "$@"; '
                     'done; exit 0'),
        }
        for name, text in stand_ins.items():
            path = bin_dir / name
            path.write_text(text, encoding="utf-8")
            path.chmod(0o755)
        home = scratch / "home"
        home.mkdir(mode=0o700)
        # Only what the scripts need: no LUMIVEX_WARNINGS_AS_ERRORS or CI of
        # the caller's.
        self.env = {
            "PATH": f"{bin_dir}:/usr/local/bin:/usr/bin:/bin",
            "HOME": str(home),
            "TMPDIR": str(scratch),
            "LANG": "C.UTF-8",
            "LMX_REAL_CMAKE": cmake,
            "LMX_REAL_CTEST": str(Path(cmake).with_name("ctest")),
            "LMX_STAND_IN_LOG": str(self.log),
            "LUMIVEX_JOBS": "1",
        }

    def run(self, script: list[str], build_dir: Path, **extra: str) -> subprocess.CompletedProcess:
        self.log.write_text("", encoding="utf-8")
        env = dict(self.env, LUMIVEX_BUILD_DIR=str(build_dir), **extra)
        return subprocess.run(["bash", str(self.source_dir / "scripts" / script[0]), *script[1:]],
                              cwd=self.scratch, env=env, capture_output=True, text=True,
                              check=False, timeout=600)

    def recorded(self) -> str:
        return self.log.read_text(encoding="utf-8")


def compile_fixture(entry: dict, fixture: Path, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run(syntax_only(arguments(entry), fixture), cwd=cwd, capture_output=True,
                          text=True, check=False)


def main(argv: list[str]) -> int:
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    # The stand-in runs this one: a path, never a name it would find itself by.
    cmake = shutil.which(argv[1]) or argv[1]
    source_dir, build_dir = Path(argv[2]).resolve(), Path(argv[3]).resolve()
    failed = False

    def fail(text: str) -> None:
        nonlocal failed
        failed = True
        print(text)

    # 1. This build.
    if is_off(cached(build_dir, "LUMIVEX_WARNINGS_AS_ERRORS")):
        if os.environ.get("CI") == "true":
            fail(f"{build_dir} was configured without LUMIVEX_WARNINGS_AS_ERRORS: CI builds "
                 "through scripts/test, which turns it on")
        else:
            print(f"{build_dir} was configured without LUMIVEX_WARNINGS_AS_ERRORS (not by "
                  "scripts/test): its own commands are not checked")
    else:
        problems, checked, _ = not_errors(source_dir, build_dir)
        for p in problems:
            fail(p)
        if checked == 0:
            fail(f"no project source in {build_dir}/compile_commands.json")

    # 2. The roads.
    fixtures = Path(__file__).resolve().parent / "fixtures"
    with tempfile.TemporaryDirectory() as scratch_name:
        scratch = Path(scratch_name)
        roads = Roads(cmake, source_dir, scratch)
        folder = scratch / "build"

        installed = roads.run(["install", str(scratch / "plugins")], folder)
        recorded = roads.recorded()
        if installed.returncode != 0:
            fail("scripts/install failed with its build and install left out:\n"
                 + installed.stdout + installed.stderr)
            return 1
        if "--install" not in recorded or "--target lumivex_vs" not in recorded:
            fail("scripts/install did not build the plug-in and install it as expected; "
                 "it ran:\n" + recorded)
        problems, checked, representative = errors(source_dir, folder)
        for p in problems[:5]:
            fail(f"scripts/install's folder: {p}")
        if representative is None:
            fail(f"no compile command for {REPRESENTATIVE} in scripts/install's folder")
            return 1
        warned = compile_fixture(representative, fixtures / "unused_variable.cpp", scratch)
        if warned.returncode != 0 or "left_unused" not in warned.stderr:
            fail("scripts/install's build does not take a source with an unused variable with "
                 "a warning that names it:\n" + warned.stderr)
        partial = compile_fixture(representative, fixtures / "fill_leaves_a_field_out.cpp",
                                  scratch)
        if partial.returncode == 0 or "missing initializer" not in partial.stderr:
            fail("scripts/install's build takes a fill that leaves a field out:\n"
                 + partial.stderr)

        demo_folder = scratch / "demo-build"
        # The demo ends at its first program, which the stand-in build did
        # not make: its configure is what is checked.
        roads.run(["demo"], demo_folder)
        if not is_off(cached(demo_folder, "LUMIVEX_WARNINGS_AS_ERRORS")):
            fail("scripts/demo configured its folder with warnings as errors")
        elif not (demo_folder / "compile_commands.json").exists():
            fail("scripts/demo configured no folder:\n" + roads.recorded())
        else:
            for p in errors(source_dir, demo_folder)[0][:5]:
                fail(f"scripts/demo's folder: {p}")

        tested = roads.run(["test"], folder, CI="true")
        recorded = roads.recorded()
        ran_tests = any(line.startswith("ctest ") and "--resource-spec-file" in line
                        for line in recorded.splitlines())
        if tested.returncode != 0 or not ran_tests:
            fail("scripts/test with CI=true did not reach ctest:\n" + tested.stdout
                 + tested.stderr + recorded)
            return 1
        problems, checked, representative = not_errors(source_dir, folder)
        for p in problems[:5]:
            fail(f"scripts/test with CI=true, after scripts/install: {p}")
        if representative is None:
            fail(f"no compile command for {REPRESENTATIVE} in scripts/test's folder")
            return 1
        refused = compile_fixture(representative, fixtures / "unused_variable.cpp", scratch)
        if refused.returncode == 0:
            fail("scripts/test's build (CI=true) takes a source with an unused variable: its "
                 "warning is not an error\n" + refused.stderr)
        elif "left_unused" not in refused.stderr or "error" not in refused.stderr:
            fail("the source with an unused variable fails in scripts/test's build, but not "
                 "for its warning:\n" + refused.stderr)
        clean = compile_fixture(representative, fixtures / "fill_gives_every_field.cpp",
                                scratch)
        if clean.returncode != 0:
            fail("a source without warnings does not compile in scripts/test's build:\n"
                 + clean.stderr)

        again = roads.run(["install", str(scratch / "plugins")], folder)
        if again.returncode != 0:
            fail("scripts/install in scripts/test's folder failed:\n" + again.stdout
                 + again.stderr)
        if is_off(cached(folder, "LUMIVEX_WARNINGS_AS_ERRORS")):
            fail("scripts/install turned scripts/test's folder back to warnings")
        if "treats compiler warnings as errors" not in again.stdout:
            fail("scripts/install in scripts/test's folder does not say that warnings are "
                 "errors there:\n" + again.stdout)
    if failed:
        return 1
    print(f"scripts/install and scripts/demo build {checked} sources with warnings as warnings "
          "(a missing field initializer still an error); scripts/test with CI=true builds "
          "them with warnings as errors, and an unused variable stops it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
