#!/usr/bin/env bash
# Installs what is missing, builds everything (optimised, no sanitizers) and
# runs the console client, synccon, from the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSYNC_BUILD_TESTS=OFF
cmake --build build --parallel "$(nproc)"
exec build/console/synccon "$@"
