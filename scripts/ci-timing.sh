#!/usr/bin/env bash
# Times the CI command (.ci/run, i.e. scripts/test.sh) as a new two-processor
# machine runs it: in a fresh clone of the current commit in a temporary
# folder, pinned to two processors, with the compiler cache off. Prints the
# time of each phase (packages, configure and build, tests, fuzz programs),
# the whole, and the ten slowest tests.
#
#   scripts/ci-timing.sh [--cpus LIST] [--keep] [--command CMD]
#       LIST   the two processors to pin to (taskset -c; default: the last
#              two of this machine)
#       --keep keeps the clone (with its build folders) afterwards
#       CMD    runs this shell command in the clone instead of .ci/run
#              (to try the script on a part of the tests)
#   scripts/ci-timing.sh --report LOG
#       prints the figures from the log of an earlier run (or from the
#       output of ctest alone: then the ten slowest tests only)
#
# The log (each line with the time it was printed) is kept beside the clone
# as ci-timing.log; its path is printed at the end. Only committed work is
# timed: changes not committed are not in the clone.
set -euo pipefail

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# ---- the figures from a log: "<seconds since 1970> <line>" a line, or plain
# ctest output.
report() {
  local log=$1
  awk '
    function hms(s,   m, h) {
      s = int(s + 0.5); h = int(s / 3600); m = int((s % 3600) / 60)
      return (h > 0 ? sprintf("%d h %02d min %02d s", h, m, s % 60) : sprintf("%d min %02d s", m, s % 60))
    }
    {
      t = ""; line = $0
      if (match($0, /^[0-9]+(\.[0-9]+)? /)) { t = substr($0, 1, RLENGTH - 1) + 0; line = substr($0, RLENGTH + 1) }
      if (t != "") { if (first == "") first = t; last = t }
    }
    line ~ /^ci-timing: start / { start = t }
    configure == "" && line ~ /^-- / { configure = t }
    line ~ /^Test project / { projects++; if (projects == 1) testsStart = t; else if (fuzzTests == "") fuzzTests = t }
    line ~ /^Total Test time \(real\) = / {
      totals++
      if (totals == 1) { testsEnd = t; mainTotal = line } else fuzzTotal = line
    }
    # "  12/1731 Test  #34: Suite.Name ...........   Passed    3.21 sec"
    projects == 1 && totals == 0 && line ~ /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
      rest = line; sub(/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /, "", rest)
      name = rest; sub(/ .*/, "", name)
      if (match(rest, /[0-9]+(\.[0-9]+)? sec *$/)) {
        secs = substr(rest, RSTART, RLENGTH); sub(/ sec *$/, "", secs)
        status = rest; sub(/^[^ ]+ +\.* */, "", status); sub(/ +[0-9.]+ sec *$/, "", status)
        n++; names[n] = name; costs[n] = secs + 0; states[n] = status; sum += secs
      }
    }
    line ~ /^ci-timing: end / { end = t; endLine = line }
    END {
      if (start == "") start = first
      if (end == "") end = last
      if (start != "") {
        if (configure != "") printf "packages:            %s\n", hms(configure - start)
        if (testsStart != "") printf "configure and build: %s\n", hms(testsStart - (configure != "" ? configure : start))
        else if (configure != "" && end != "") printf "configure and build: %s (unfinished)\n", hms(end - configure)
        if (testsEnd != "") printf "tests:               %s\n", hms(testsEnd - testsStart)
        if (testsEnd != "" && end != "") printf "fuzz programs:       %s\n", hms(end - testsEnd)
        if (end != "") printf "total:               %s\n", hms(end - start)
      }
      if (mainTotal != "") printf "ctest: %s (%d tests, %.0f test-seconds)\n", mainTotal, n, sum
      if (fuzzTotal != "") printf "fuzz corpora, ctest: %s\n", fuzzTotal
      if (endLine != "") print endLine
      printf "ten slowest tests:\n"
      for (k = 1; k <= 10 && k <= n; k++) {
        best = 0
        for (i = 1; i <= n; i++) if (!(i in taken) && (best == 0 || costs[i] > costs[best])) best = i
        taken[best] = 1
        printf "  %8.2f s  %s%s\n", costs[best], names[best], (states[best] == "Passed" ? "" : "  (" states[best] ")")
      }
      if (n == 0) print "  (no test results in the log)"
    }
  ' "$log"
}

cpus=""
keep=0
command=""
while [ $# -gt 0 ]; do
  case $1 in
    --report)
      [ $# -eq 2 ] || usage
      report "$2"
      exit 0
      ;;
    --cpus) [ $# -ge 2 ] || usage; cpus=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --command) [ $# -ge 2 ] || usage; command=$2; shift 2 ;;
    *) usage ;;
  esac
done

top=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$top" rev-parse HEAD)
if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
  echo "ci-timing: changes not committed are not timed (the clone is of $commit)" >&2
fi
if [ -z "$cpus" ]; then
  last=$(($(nproc --all) - 1))
  cpus="$((last - 1)),$last"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ci-timing.XXXXXX")
# Tests run some programs as an ordinary user, who must reach them in the
# clone: the folder mktemp makes is open to its owner only.
chmod 755 "$work"
clone="$work/src"
log="$work/ci-timing.log"
cleanup() {
  if [ $keep -eq 0 ]; then
    rm -rf "$clone"
  fi
}
trap cleanup EXIT

git clone --quiet --no-hardlinks --no-checkout "$top" "$clone"
git -C "$clone" cat-file -e "$commit^{commit}" 2>/dev/null || git -C "$clone" fetch --quiet "$top" "$commit"
git -C "$clone" checkout --quiet --detach "$commit"

# Each line of the run with the time it was printed (bash's own clock, no
# process per line).
stamp() {
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    printf '%s %s\n' "$EPOCHREALTIME" "$line"
  done
}

run=${command:-CI=true bash .ci/run}
echo "ci-timing: commit $commit in $clone, pinned to processors $cpus, ccache off"
echo "ci-timing: running: $run"
set +e
{
  echo "ci-timing: start $commit on processors $cpus"
  (cd "$clone" && CCACHE_DISABLE=1 taskset -c "$cpus" bash -c "echo \"ci-timing: nproc \$(nproc)\"; $run" 2>&1)
  status=$?
  echo "ci-timing: end, status $status"
  exit $status
} | stamp | tee "$log" | cut -d' ' -f2-
status=${PIPESTATUS[0]}
set -e

echo
echo "==== ci-timing: commit $commit, processors $cpus, ccache off"
report "$log"
echo "log: $log"
[ $keep -eq 1 ] && echo "clone: $clone"
exit "$status"
