#!/usr/bin/env bash
# Installs what is needed, configures, builds and runs all tests.
#   scripts/test.sh              the normal build, in build/
#   scripts/test.sh --sanitize   address and undefined-behaviour sanitizers, in build-sanitize/
#   scripts/test.sh --tsan       thread sanitizer on the thread-heavy tests, in build-tsan/
#   scripts/test.sh --fuzz-build builds the libFuzzer targets with clang, in build-fuzz-check/
#                                (unoptimised: only that they build and link; scripts/fuzz.sh fuzzes)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

mode=normal
case "${1:-}" in
  "") ;;
  --sanitize) mode=sanitize ;;
  --tsan) mode=tsan ;;
  --fuzz-build) mode=fuzz ;;
  *) echo "usage: $0 [--sanitize|--tsan|--fuzz-build]" >&2; exit 2 ;;
esac

# Nothing in the system's folders may reach up the stack.
"$root/scripts/check-layers.sh"

jobs="$(nproc)"
ctest_args=(--output-on-failure -j "$jobs")
build_args=()
case "$mode" in
  normal)
    build="$root/build"
    cmake_args=()
    ;;
  sanitize)
    build="$root/build-sanitize"
    cmake_args=(-DSANITIZE=address,undefined)
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
    ;;
  tsan)
    build="$root/build-tsan"
    cmake_args=(-DSANITIZE=thread)
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
    # Only the thread-heavy test programs are built and run.
    build_args=(--target threads_tests)
    ctest_args+=(-L threads)
    ;;
  fuzz)
    # The targets as scripts/fuzz.sh builds them (clang, libFuzzer, address
    # and undefined-behaviour sanitizers), without optimisation or debug
    # information, which only the fuzzing needs.
    build="$root/build-fuzz-check"
    export CC=clang CXX=clang++
    cmake_args=(-DCMAKE_BUILD_TYPE=None -DCV_BUILD_TESTS=OFF -DCV_BUILD_FUZZ=ON -DSANITIZE=address,undefined)
    ;;
esac

cmake -S "$root" -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs" "${build_args[@]}"
[[ $mode != fuzz ]] || exit 0
cd "$build"
ctest "${ctest_args[@]}"
