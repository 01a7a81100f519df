#!/usr/bin/env bash
# Builds the libFuzzer programs of tests/fuzz/ with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer into build-fuzz/, and fuzzes them.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer flags...]
#       fuzzes TARGET (e.g. variant_xml) for SECONDS over a working copy of
#       its corpus; SECONDS 0 runs every corpus input once and stops
#   scripts/fuzz.sh all SECONDS [libFuzzer flags...]
#       the same for every target in turn; "all 0" only builds them
#   scripts/fuzz.sh list
#       names the targets
#
# The working corpus is build-fuzz/work/TARGET/corpus: it starts as a copy of
# tests/fuzz/corpus/TARGET/ and collects what the fuzzer finds. Crashing,
# leaking and slow inputs are written to build-fuzz/work/TARGET/. Copy an
# input into tests/fuzz/corpus/TARGET/ by hand to keep it as a regression
# case. JOBS limits the build's parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 TARGET|all SECONDS [libFuzzer flags...]  |  $0 list" >&2
  exit 2
}

targets() {
  sed -n 's/^sync_add_fuzzer(\([a-z_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt
}

[ $# -ge 1 ] || usage
if [ "$1" = list ]; then
  targets
  exit 0
fi
[ $# -ge 2 ] || usage
target=${1#fuzz_}
seconds=$2
shift 2
case "$seconds" in ''|*[!0-9]*) usage ;; esac
if [ "$target" != all ] && ! targets | grep -qx "$target"; then
  echo "fuzz.sh: no target $target; targets: $(targets | tr '\n' ' ')" >&2
  exit 2
fi

cc=$(command -v clang || command -v clang-14 || true)
cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
  echo "fuzz.sh: clang is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

jobs=${JOBS:-$(nproc)}
build=build-fuzz
# Only the libraries the fuzz programs use are built: no tests, benchmarks or
# desktop program.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DSYNC_BUILD_FUZZ=ON -DSYNC_SANITIZE=OFF \
  -DSYNC_BUILD_TESTS=OFF -DSYNC_BUILD_BENCH=OFF -DSYNC_BUILD_DESKTOP=OFF >/dev/null
if [ "$target" = all ]; then
  cmake --build "$build" --parallel "$jobs" --target fuzzers
else
  cmake --build "$build" --parallel "$jobs" --target "fuzz_$target"
fi

# Inputs larger than 64 KiB add little to text and archive readers and make
# every run slow; the memory limit turns a runaway allocation into a finding.
defaults=(-max_len=65536 -rss_limit_mb=2048 -timeout=25)

run() {
  local name=$1
  shift
  local seeds=tests/fuzz/corpus/$name
  local work=$build/work/$name
  local dict=tests/fuzz/dict/$name.dict
  local extra=()
  [ -f "$dict" ] && extra+=(-dict="$dict")
  mkdir -p "$work/corpus"
  if [ -d "$seeds" ]; then
    cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true
  fi
  echo "== fuzz_$name for ${seconds}s"
  "$build/tests/fuzz/fuzz_$name" "${defaults[@]}" "${extra[@]}" \
    -max_total_time="$seconds" -artifact_prefix="$work/" "$@" "$work/corpus"
}

if [ "$target" = all ]; then
  [ "$seconds" -gt 0 ] || exit 0
  for name in $(targets); do
    run "$name" "$@"
  done
elif [ "$seconds" -eq 0 ]; then
  "$build/tests/fuzz/fuzz_$target" -runs=0 -rss_limit_mb=2048 -timeout=60 "$@" "tests/fuzz/corpus/$target"
else
  run "$target" "$@"
fi
