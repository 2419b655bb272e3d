#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Options are
# passed on (see --help); run from the source tree, the program keeps its
# data in ./data.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target corvane-sim corvane-mibscan
exec build/release/corvane-sim "$@"
