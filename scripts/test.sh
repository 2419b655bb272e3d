#!/usr/bin/env bash
# Builds everything and runs every test: the release build (g++) of the
# program and the benchmarks, its Debian package checked as installed, Network
# UPS Tools (snmp-ups, upsd, upscmd, upsrw, upsc) against it, the page's unit and end-to-end tests against that program, the whole C++ test suite in the AddressSanitizer +
# UndefinedBehaviorSanitizer build (clang-16), each libFuzzer target for a
# bounded time, and the Windows build with its tests under Wine
# (scripts/test-windows.sh).
#   FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
#   JOBS          build and test parallelism (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
./scripts/setup.sh

jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-30}

step() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

step "release build (program and benchmarks)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build/release -j "$jobs"

# The Debian package, checked as installed.
step "package: .deb, lintian, desktop entry, AppStream, manual page, installed program"
./scripts/check-package.sh build/release

step "Network UPS Tools against simulated units"
tests/nut/nut_powernet_test.sh "$root/build/release/corvane-sim"

step "page: type check and unit tests"
./scripts/frontend.sh build >/dev/null
./scripts/frontend.sh test

step "page: end-to-end tests in headless Chromium"
CORVANE_SIM="$root/build/release/corvane-sim" node --test tests/e2e/

step "sanitizer build (clang-16, ASan + UBSan, fuzz targets)"
CC=clang-16 CXX=clang++-16 cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_SANITIZE=ON -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"

step "sanitizer tests"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build/asan --output-on-failure -j "$jobs"

if [ "$fuzz_seconds" -gt 0 ]; then
  step "fuzzing, ${fuzz_seconds}s per target"
  for f in build/asan/*_fuzz; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus="$root/fuzz/corpus/$name"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus/." "$work/"
    # A target's dictionary (fuzz/<target>.dict) gives mutations its tokens.
    dict=()
    [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
    echo "-- $name"
    "$f" -max_total_time="$fuzz_seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
      "${dict[@]}" -artifact_prefix="$work/" "$work" 2>&1 | grep -E "^(stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)" || true
    if ls "$work"/crash-* "$work"/timeout-* "$work"/leak-* >/dev/null 2>&1; then
      echo "fuzz target $name found a failing input in $work" >&2
      exit 1
    fi
    rm -rf "$work"
  done
fi

step "Windows build and its tests under Wine"
JOBS=$jobs ./scripts/test-windows.sh

step "all tests passed"
