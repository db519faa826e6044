#!/usr/bin/env python3
"""Builds the plug-in with Clang, warnings as errors.

Users build with compilers we do not: a newer GCC, or Clang. Clang warns of
much that GCC 12 does not, so building the plug-in with it here shows those
warnings to us first. Clang 19 or newer: GCC 12's C++23 library offers
<expected> only to a compiler that declares C++20's concepts whole
(__cpp_concepts of 202002), which Clang does from 19 on; Clang 14 to 18 lack
std::expected with it. Debian 12 has clang-19 (scripts/setup installs it for
the tests).

The folder (an argument) is kept between runs, so a later run compiles again
only what changed; a folder configured with another compiler is made anew.
It is built at -O0 without debug information: Clang's warnings come from its
front end, whatever the optimisation, and so the build costs less than half
of the plain one. The plug-in's sources and everything it links (the engine,
the runtime, the kernels) are compiled; no test or tool.

One warning is left out: -Wdeprecated-declarations. GCC 12's library calls
its own deprecated std::get_temporary_buffer inside std::stable_sort, and
Clang 19 reports that at our call (GCC 13's library silences it there); GCC's
build, warnings as errors, stops on a deprecated declaration of our own.

Usage: clang_build_check.py <cmake> <source dir> <build folder>. Exits 0 when
the plug-in builds, 1 when it does not (printing the compiler's complaints),
77 when no Clang 19 is found (1 under CI=true, which never skips).
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

SKIP = 77
LEAST_MAJOR = 19


def major_version(compiler: str) -> int | None:
    try:
        out = subprocess.run([compiler, "--version"], capture_output=True, text=True,
                             check=False, timeout=60).stdout
    except OSError:
        return None
    match = re.search(r"clang version (\d+)", out)
    return int(match.group(1)) if match else None


def find_clang() -> tuple[str, str] | None:
    """(C compiler, C++ compiler) of a Clang recent enough, if any."""
    for suffix in [f"-{v}" for v in range(25, LEAST_MAJOR - 1, -1)] + [""]:
        cxx = shutil.which(f"clang++{suffix}")
        cc = shutil.which(f"clang{suffix}")
        if cxx and cc and (major_version(cxx) or 0) >= LEAST_MAJOR:
            return cc, cxx
    return None


def cached(folder: Path, name: str) -> str | None:
    try:
        text = (folder / "CMakeCache.txt").read_text(encoding="utf-8", errors="replace")
    except FileNotFoundError:
        return None
    match = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", text, re.MULTILINE)
    return match.group(1) if match else None


def main(argv: list[str]) -> int:
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    cmake, source_dir, folder = argv[1], Path(argv[2]).resolve(), Path(argv[3]).resolve()
    found = find_clang()
    if found is None:
        print(f"no Clang {LEAST_MAJOR} or newer (clang++-{LEAST_MAJOR}): "
              "apt-get install clang-19, or run scripts/setup")
        return 1 if os.environ.get("CI") == "true" else SKIP
    cc, cxx = found
    if cached(folder, "CMAKE_CXX_COMPILER") not in (None, cxx):
        shutil.rmtree(folder)
    configure = subprocess.run(
        [cmake, "-S", str(source_dir), "-B", str(folder), "-G", "Ninja",
         f"-DCMAKE_C_COMPILER={cc}", f"-DCMAKE_CXX_COMPILER={cxx}",
         "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_C_FLAGS_DEBUG=-O0", "-DCMAKE_CXX_FLAGS_DEBUG=-O0",
         "-DCMAKE_CXX_FLAGS=-Wno-deprecated-declarations",
         "-DLUMIVEX_WARNINGS_AS_ERRORS=ON", "-DBUILD_TESTING=OFF"],
        capture_output=True, text=True, check=False)
    if configure.returncode != 0:
        print(f"the project does not configure with {cxx}:\n{configure.stdout}{configure.stderr}")
        return 1
    build = subprocess.run([cmake, "--build", str(folder), "-j", "2", "--target", "lumivex_vs"],
                           capture_output=True, text=True, check=False)
    if build.returncode != 0:
        # Ninja stops at the first failed steps; their complaints are what
        # matter, not the list of steps before them.
        lines = [line for line in build.stdout.splitlines() if not line.startswith("[")]
        print(f"the plug-in does not build with {cxx} (warnings are errors):")
        print("\n".join(lines[:400]))
        return 1
    print(f"the plug-in builds with {cxx} ({major_version(cxx)}), warnings as errors")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
