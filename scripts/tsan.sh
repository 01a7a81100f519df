#!/usr/bin/env bash
# Builds the engine's, the connector's, the two-client and the console test
# programs with ThreadSanitizer (clang, unity build, no desktop) into
# build-tsan/, runs their tests under CTest, and counts what the checker
# reports. Run by hand; CI does not run it.
#
#   scripts/tsan.sh            build, run every test of the four programs
#   scripts/tsan.sh REGEX      only the tests whose names match REGEX
#
# Every process of a test (the test program and the programs it starts:
# synccon, sync_test_client, the test server) writes its reports into
# build-tsan/tsan-logs/. tests/tsan.supp suppresses only reports whose racing
# accesses both lie inside libraries built without the checker (Poco,
# SQLite, OpenSSL, the C++ runtime), each with its reason. The script ends
# with the count of reports and fails when there is any, or when a test
# fails. JOBS limits the build's parallel jobs and the tests run at once
# (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."

cc=$(command -v clang || command -v clang-14 || true)
cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "tsan.sh: clang is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

jobs=${JOBS:-$(nproc)}
build=build-tsan
programs=(test_tessary test_connector test_twoclient test_console)

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DSYNC_SANITIZE_THREAD=ON -DSYNC_SANITIZE=OFF \
  -DSYNC_BUILD_DESKTOP=OFF -DSYNC_BUILD_BENCH=OFF \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 >/dev/null
cmake --build "$build" --parallel "$jobs" --target "${programs[@]}"

logs=$PWD/$build/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
# halt_on_error=0: a report does not end the process, so one run finds every
# race; a process that reported ends with the checker's exit code, so its
# test fails as well.
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp log_path=$logs/tsan halt_on_error=0 second_deadlock_stack=1 history_size=4"

filter=()
[ $# -ge 1 ] && filter=(-R "$1")
status=0
(
  cd "$build"
  # The other test programs are not built here: CTest lists each of them
  # as one "_NOT_BUILT" placeholder, left out.
  ctest --output-on-failure --parallel "$jobs" --timeout 1200 -E '_NOT_BUILT' "${filter[@]}"
) || status=$?

reports=$(cat "$logs"/tsan.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer:' || true)
if [ "$reports" -gt 0 ]; then
  echo "tsan.sh: the reports, by kind:"
  cat "$logs"/tsan.* | sed -n 's/^WARNING: ThreadSanitizer: \([a-z-]*\).*/  \1/p' | sort | uniq -c
  echo "tsan.sh: the reports are in $logs/"
fi
echo "tsan.sh: $reports ThreadSanitizer reports"
if [ "$status" -ne 0 ]; then
  echo "tsan.sh: tests failed" >&2
  exit "$status"
fi
[ "$reports" -eq 0 ]
