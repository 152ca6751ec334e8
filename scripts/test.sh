#!/usr/bin/env bash
# Builds and runs every test: a normal build with warnings as errors, a build
# under the address and undefined-behaviour sanitizers, the threaded parts
# under the thread sanitizer, and a bounded fuzz run of the command-line
# parser. Exits non-zero on the first failure; prints "all stages passed" at
# the end.
# VARNO_JOBS sets the number of parallel build and test jobs (default: the
# number of processors), VARNO_FUZZ_SECONDS the fuzz run's length.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=${VARNO_JOBS:-$(nproc)}
fuzz_seconds=${VARNO_FUZZ_SECONDS:-60}

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_ctest() {
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs"
}

echo "== normal build"
configure_and_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNO_WERROR=ON
run_ctest build/release

echo "== address and undefined-behaviour sanitizers"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DVARNO_SANITIZER=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_ctest build/asan

echo "== thread sanitizer (threaded parts)"
cmake -S . -B build/tsan -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DVARNO_SANITIZER=thread >/dev/null
cmake --build build/tsan -j "$jobs" --target varno_threaded_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure --no-tests=error -j "$jobs" -L threaded

echo "== fuzzing the command-line parser for ${fuzz_seconds}s"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNO_BUILD_TESTS=OFF -DVARNO_FUZZ=ON -DVARNO_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build/fuzz -j "$jobs" --target command_parser_fuzzer
run_ctest build/fuzz

echo "all stages passed"
