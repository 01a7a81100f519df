#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test under CTest. When clang is
# installed it then builds the fuzz programs (build-fuzz/) and runs each over
# its seed corpus once, so an input that once crashed a reader fails CI.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}
# Many tests spend much of their time waiting for a program, a server or a
# window, so twice as many tests as processors keep the processors busy.
test_jobs=${TEST_JOBS:-$((2 * jobs))}
# Unity builds: each target's sources compile eight to a unit, which halves
# the time spent parsing the same toolkit and library headers again.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DSYNC_SANITIZE=ON -DSYNC_BUILD_BENCH=OFF \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8
cmake --build build-test --parallel "$jobs"
(
  cd build-test
  # Window tests need a display: run everything under a virtual X server.
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --parallel "$test_jobs" --timeout 600
  fi
  exec ctest --output-on-failure --parallel "$test_jobs" --timeout 600
)

if command -v clang++ >/dev/null 2>&1 || command -v clang++-14 >/dev/null 2>&1; then
  JOBS=$jobs bash scripts/fuzz.sh all 0
  cd build-fuzz
  exec ctest --output-on-failure --parallel "$jobs" --timeout 600
fi
echo "test.sh: clang is not installed; the fuzz corpus regression was skipped" >&2
