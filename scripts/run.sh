#!/usr/bin/env bash
# Installs what is missing, builds everything (optimised, no sanitizers) and
# runs the console client, synccon, from the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSYNC_BUILD_TESTS=OFF
cmake --build build --parallel "$(nproc)"
if [ -x build/console/synccon ]; then
  exec build/console/synccon "$@"
fi
echo "run: synccon is not part of the build yet; the libraries and benchmarks were built in build/."
