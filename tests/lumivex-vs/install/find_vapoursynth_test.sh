#!/usr/bin/env bash
# scripts/install --where: the plug-in folder of the active virtual
# environment's VapourSynth before any other, then that of the `vapoursynth`
# on the PATH; with none, a refusal that says which environment it looked in
# and how to make one with VapourSynth. Fake `vapoursynth` commands stand in
# for the wheel's.
#
#   find_vapoursynth_test.sh PATH/TO/scripts/install
set -euo pipefail

install="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0

fake_vapoursynth() {  # fake_vapoursynth DIR: DIR/bin/vapoursynth answering DIR/plugins
  mkdir -p "$1/bin"
  printf '#!/bin/sh\n[ "$1" = get-plugin-dir ] && echo %s/plugins\n' "$1" >"$1/bin/vapoursynth"
  chmod +x "$1/bin/vapoursynth"
}
fake_vapoursynth "$tmp/venv"
fake_vapoursynth "$tmp/on-path"
mkdir -p "$tmp/empty-venv/bin" "$tmp/no-module"
# A python3 without the vapoursynth module, whatever the machine has.
printf '#!/bin/sh\nexit 1\n' >"$tmp/no-module/python3"
chmod +x "$tmp/no-module/python3"
bare="$tmp/no-module:/usr/bin:/bin"

# check NAME EXPECTED_STATUS EXPECTED_TEXT VAR=VALUE...: runs the script with
# only the given environment and looks for the text in what it printed.
check() {
  local name="$1" status="$2" text="$3"
  shift 3
  local out rc=0
  out="$(env -i HOME="$tmp" "$@" bash "$install" --where 2>&1)" || rc=$?
  if [[ "$rc" != "$status" || "$out" != *"$text"* ]]; then
    echo "FAILED $name: status $rc, expected $status with \"$text\"; printed:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}

check venv_first 0 "$tmp/venv/plugins" \
  VIRTUAL_ENV="$tmp/venv" PATH="$tmp/on-path/bin:$bare"
check path_without_venv 0 "$tmp/on-path/plugins" PATH="$tmp/on-path/bin:$bare"
check venv_without_vapoursynth_falls_back 0 "$tmp/on-path/plugins" \
  VIRTUAL_ENV="$tmp/empty-venv" PATH="$tmp/on-path/bin:$bare"
check venv_without_vapoursynth 1 "the active virtual environment $tmp/empty-venv has none" \
  VIRTUAL_ENV="$tmp/empty-venv" PATH="$bare"
check nothing_found 1 "no virtual environment is active" PATH="$bare"
check says_how_to_get_one 1 "pip install vapoursynth && vapoursynth config" PATH="$bare"

if ((failures > 0)); then
  echo "$failures failed"
  exit 1
fi
