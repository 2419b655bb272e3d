#!/usr/bin/env bash
# The Windows build and its tests under Wine: what the Windows build needs
# installed, the cross-built libraries (cached outside the checkout), the
# cross build of the program, its scan worker, the OS-independent test
# suites and the portable zip, the suites run under Wine, and the program
# under Wine driven from Linux by the real peers (scripts/windows-e2e.py).
# Prints each step's time.
#   JOBS  build parallelism (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
build=build/win
started=$SECONDS

timed() {
  local name=$1 t0=$SECONDS
  shift
  printf '\n== windows: %s (%s)\n' "$name" "$(date +%T)"
  "$@"
  printf -- '-- windows: %s took %d s\n' "$name" $((SECONDS - t0))
}

timed "setup" ./scripts/setup.sh --windows

deps() { JOBS=$jobs ./scripts/windows-deps.sh >"$build.prefix"; }
mkdir -p build
timed "dependencies (cached prefix)" deps
prefix=$(cat "$build.prefix")

configure_and_build() {
  # Libraries found under another prefix stay in the cache; start it afresh then.
  if [ -f "$build/CMakeCache.txt" ] && grep -F "/corvane-win/prefix-" "$build/CMakeCache.txt" | grep -qvF "$prefix"; then
    rm -f "$build/CMakeCache.txt"
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCORVANE_WIN_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=ON -DCORVANE_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
}
timed "cross build (program, scan worker, test suites, portable zip)" configure_and_build

# The suites one at a time: each is a Windows process under Wine, bounded by
# wine.sh's time limit, with its own temporary folders.
wine_suites() {
  local suite failed=0 filter
  for suite in common oidtree snmpengine mibcontainer simulator rack mqttengine platform shell; do
    if [ ! -f "$build/${suite}_tests.exe" ]; then
      echo "FAILED: $build/${suite}_tests.exe was not built" >&2
      failed=1
      continue
    fi
    local t0=$SECONDS
    filter=*
    # Two cases only compare message texts that differ on Windows for sound
    # reasons: a folder cannot be opened as a file there ("permission
    # denied" before any read), and quoted Windows paths show their
    # backslashes escaped.
    if [ "$suite" = mibcontainer ]; then
      filter=-WalkImport.UnreadableFileMessages:Container.FailedRefreshNamesTheFolder
    fi
    if (cd "$build" && WINE_TIMEOUT=900 "$root/scripts/wine.sh" "./${suite}_tests.exe" --gtest_brief=1 \
      --gtest_filter="$filter" \
      >"${suite}_tests.wine.log" 2>&1); then
      echo "ok: ${suite}_tests under Wine ($((SECONDS - t0)) s)"
    else
      echo "FAILED: ${suite}_tests under Wine; the end of its output:" >&2
      tail -n 80 "$build/${suite}_tests.wine.log" >&2
      failed=1
    fi
  done
  return $failed
}
timed "test suites under Wine" wine_suites

timed "program under Wine against Net-SNMP, snmptrapd, mosquitto" python3 scripts/windows-e2e.py "$build"

# `corvane-sim.exe ctl` under Wine driving the program under Wine.
timed "ctl client under Wine" python3 scripts/windows-ctl-e2e.py "$build"

# Each fails on its own, naming what is missing.
zip_holds_program() {
  local zip=$1 listing entry
  listing=$(python3 -m zipfile -l "$zip") || return 1
  for entry in corvane-sim.exe corvane-mibscan.exe README.txt; do
    if ! grep -q "/$entry " <<<"$listing"; then
      echo "FAILED: $zip holds no $entry" >&2
      return 1
    fi
  done
}
# The program carries its icon and version information.
exe_has_resources() {
  local exe=$1 listing kind
  listing=$(wrestool -l "$exe") || return 1
  for kind in group_icon version; do
    if ! grep -q "type=$kind" <<<"$listing"; then
      echo "FAILED: $exe carries no $kind resource" >&2
      return 1
    fi
  done
}
zip_check() {
  local zip
  zip=$(ls "$build"/corvane-sim-*-windows-x64.zip)
  python3 -m zipfile -l "$zip"
  zip_holds_program "$zip"
  exe_has_resources "$build/corvane-sim.exe"
  # The checks must be able to fail: a copy of the zip without README.txt,
  # and an executable without an icon.
  python3 - "$zip" "$build/zip-without-readme.zip" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], "w") as dst:
    for item in src.infolist():
        if not item.filename.endswith("/README.txt"):
            dst.writestr(item, src.read(item))
EOF
  if zip_holds_program "$build/zip-without-readme.zip" 2>/dev/null; then
    echo "FAILED: the zip check passed a zip without README.txt" >&2
    return 1
  fi
  if exe_has_resources "$build/corvane-mibscan.exe" 2>/dev/null; then
    echo "FAILED: the resource check passed an executable without an icon" >&2
    return 1
  fi
  rm -f "$build/zip-without-readme.zip"
  echo "ok: the zip and resource checks refuse a zip without README.txt and an executable without an icon"
}
timed "portable zip" zip_check

timed "window under Wine with a fake Edge" scripts/windows-window-e2e.sh "$build"

printf -- '-- windows: all steps took %d s\n' $((SECONDS - started))
