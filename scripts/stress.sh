#!/usr/bin/env bash
# Runs the end-to-end and thread tests many times, several copies at once, while stress-ng keeps
# the processors busy, and reports every failure with its log. A test that crashes leaves a core
# in its run's folder; its backtrace (gdb) goes into the log.
#
#   scripts/stress.sh [-n RUNS] [-j COPIES] [-w LOAD_WORKERS] [-L LABELS] [-R REGEX] [BUILD_DIR]
#
#   -n  runs of each test (default 20)
#   -j  test processes at once (default: twice the processors)
#   -w  stress-ng CPU workers beside them (default: the processors, at most 4; 0 for none)
#   -L  ctest label regex of the tests to run (default 'e2e|threads')
#   -R  ctest name regex, to narrow them further
#   BUILD_DIR  a configured and built tree (default build/release)
#
# The last line is "N passed, S skipped, M failed" (a skipped run is one whose peer, such as jackd,
# could not start: its log is kept); the exit code is 1 when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=20
copies=$(($(nproc) * 2))
workers=$(($(nproc) > 4 ? 4 : $(nproc)))
labels='e2e|threads'
names=''
while getopts 'n:j:w:L:R:h' option; do
  case $option in
    n) runs=$OPTARG ;;
    j) copies=$OPTARG ;;
    w) workers=$OPTARG ;;
    L) labels=$OPTARG ;;
    R) names=$OPTARG ;;
    *) sed -n '2,15p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=$(realpath "${1:-build/release}")

tests=$(ctest --test-dir "$build" -N -L "$labels" ${names:+-R "$names"} |
  awk '/Test +#[0-9]+:/ {print $3}')
[ -n "$tests" ] || { echo "no tests match in $build"; exit 2; }

out=$(mktemp -d /tmp/mirelock-stress.XXXXXX)
# Each test's binary is its target's file in the build tree.
: > "$out/queue"
targets=$(ninja -C "$build" -t targets all | sed -n 's/^\([^:/]*\): .*/\1/p' | sort -u)
for test in $tests; do
  # A test that runs another test's binary with settings of its own (the Ardour crash tests)
  # is no target: run it through ctest.
  if ! grep -qx "$test" <<< "$targets"; then
    echo "not run here (no binary of its own): $test"
    continue
  fi
  binary=$(find "$build" -type f -perm -u+x -name "$test" -not -path '*/CMakeFiles/*' | head -n 1)
  [ -n "$binary" ] || { echo "no binary for $test (build it first)"; exit 2; }
  for run in $(seq 1 "$runs"); do echo "$test $run $binary" >> "$out/queue"; done
done

load_pid=''
stop_load() { [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null && wait "$load_pid" 2>/dev/null; true; }
trap stop_load EXIT
if [ "$workers" -gt 0 ]; then
  command -v stress-ng >/dev/null || { echo "stress-ng is missing (scripts/install-deps.sh)"; exit 2; }
  stress-ng --cpu "$workers" --timeout 24h --quiet &
  load_pid=$!
fi

# One run of one test in a folder of its own; prints PASS or FAIL with the folder.
run_one() {
  local test=$1 run=$2 binary=$3 dir
  dir="$out/$test.$run"
  mkdir -p "$dir"
  cd "$dir"
  ulimit -c unlimited
  local code=0
  MIRELOCK_TEST_MODE=1 timeout -k 10 600 "$binary" > log 2>&1 || code=$?
  if [ "$code" -eq 0 ]; then
    rm -rf "$dir"
    echo "PASS $test $run"
    return
  fi
  # The test main's skip code.
  if [ "$code" -eq 77 ]; then
    echo "SKIP $test $run $dir/log"
    return
  fi
  local core
  core=$(find . -maxdepth 1 -name 'core*' -type f | head -n 1)
  if [ -n "$core" ] && command -v gdb >/dev/null; then
    # The core may be a program's the test started (mirelock-host, Ardour): gdb needs that one.
    local program
    program=$(command -v file >/dev/null && file -b "$core" | sed -n "s/.*execfn: '\([^']*\)'.*/\1/p")
    [ -x "$program" ] || program=$binary
    { echo "== backtrace of $core ($program)"; gdb -batch -q -ex 'thread apply all bt' "$program" "$core"; } \
      >> log 2>&1
  fi
  echo "FAIL $test $run exit $code $dir/log"
}
export -f run_one
export out

echo "== $(wc -l < "$out/queue") runs of $(cut -d" " -f1 "$out/queue" | sort -u | wc -l) tests, $copies at once," \
  "$workers stress-ng workers; logs in $out"
shuf "$out/queue" | xargs -P "$copies" -L 1 bash -c 'run_one "$@"' _ | tee "$out/results" |
  grep --line-buffered '^FAIL\|^SKIP' || true

passed=$(grep -c '^PASS' "$out/results" || true)
skipped=$(grep -c '^SKIP' "$out/results" || true)
failed=$(grep -c '^FAIL' "$out/results" || true)
if [ "$failed" -gt 0 ]; then
  echo "== failures"
  grep '^FAIL' "$out/results" | while read -r _ test run _ code log; do
    echo "-- $test run $run (exit $code): $log"
    if grep -qE 'Failure|FAILED|Sanitizer|backtrace' "$log"; then
      # head ends grep early on a long log: that is no failure of this script.
      grep -E -A3 'Failure|FAILED|Sanitizer|backtrace|^#[0-9]' "$log" | head -n 60 || true
    else
      tail -n 40 "$log"
    fi
  done
fi
echo "$passed passed, $skipped skipped, $failed failed"
[ "$failed" -eq 0 ]
