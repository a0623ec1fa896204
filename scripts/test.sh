#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
#   1. the plain build, a release build as users make it: every test (unit, thread and end-to-end)
#      and a benchmark smoke run;
#   2. the unit and thread tests under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the thread tests under ThreadSanitizer;
#   4. the OSC packet and calibration file fuzzers for a bounded time (clang, libFuzzer,
#      AddressSanitizer).
# Every build here treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test

jobs=$(nproc)
# Tests share the machine's two cores with the build; more parallel tests than cores only adds noise.
test_jobs=$(( jobs > 4 ? 4 : jobs ))

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DMIRELOCK_WERROR=ON "$@" >/dev/null
}

# The sanitizer builds are debug builds at -O1 with line tables only: the sanitizers' own advice
# for speed, and full debug information made their links the slowest steps of the whole run.
sanitizer_debug=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")

# Builds only the test binaries of the given labels: a test's name is its binary's target (tests
# that run a script have no target and need none).
build_tests() {  # dir, label regex
  local all targets
  all=$(ninja -C "$1" -t targets all | sed -n 's/^\([^:/]*\): .*/\1/p' | sort -u)
  targets=$(ctest --test-dir "$1" -N -L "$2" | awk '/Test +#[0-9]+:/ {print $3}' | sort -u |
    comm -12 - <(echo "$all"))
  # shellcheck disable=SC2086
  cmake --build "$1" -j "$jobs" --target $targets
}

echo "== plain build"
configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$test_jobs"
if [ -x build/release/bench/mirelock-bench ]; then
  build/release/bench/mirelock-bench --benchmark_min_time=0.01 >/dev/null
fi

echo "== address and undefined-behaviour sanitizers"
configure build/asan "${sanitizer_debug[@]}" -DMIRELOCK_SANITIZE=address,undefined \
  -DMIRELOCK_BUILD_BENCH=OFF
build_tests build/asan 'unit|threads'
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$test_jobs" -L 'unit|threads'

echo "== thread sanitizer"
configure build/tsan "${sanitizer_debug[@]}" -DMIRELOCK_SANITIZE=thread -DMIRELOCK_BUILD_BENCH=OFF
build_tests build/tsan threads
# TSan cannot map its shadow memory under the kernel's high-entropy address layout; run without it.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  setarch "$(uname -m)" -R ctest --test-dir build/tsan --output-on-failure -j "$test_jobs" -L threads

echo "== OSC packet fuzzing (libFuzzer under AddressSanitizer, 60 s)"
if command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1; then
  CC=clang CXX=clang++ configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMIRELOCK_SANITIZE=address,fuzzer-no-link -DMIRELOCK_BUILD_FUZZ=ON -DMIRELOCK_BUILD_BENCH=OFF
  cmake --build build/fuzz -j "$jobs" --target mirelock_osc_packet_fuzz
  # The corpus grows from run to run; a crash leaves its input in build/fuzz.
  mkdir -p build/fuzz/corpus/osc_packet
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 build/fuzz/tests/fuzz/mirelock_osc_packet_fuzz \
    -max_total_time=60 -max_len=4096 -close_fd_mask=1 -dict=tests/fuzz/osc.dict \
    -artifact_prefix=build/fuzz/ build/fuzz/corpus/osc_packet
  echo "== calibration file fuzzing (30 s)"
  # Calibration files chosen by the user: every refusal has its reason, every table its range.
  cmake --build build/fuzz -j "$jobs" --target mirelock_calibration_file_fuzz
  mkdir -p build/fuzz/corpus/calibration_file
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 build/fuzz/tests/fuzz/mirelock_calibration_file_fuzz \
    -max_total_time=30 -max_len=4096 -dict=tests/fuzz/calibration.dict \
    -artifact_prefix=build/fuzz/ build/fuzz/corpus/calibration_file
else
  echo "clang is not installed: skipping the fuzzing"
fi

echo "== all tests passed"
