#!/usr/bin/env bash
# Builds the benchmarks (optimised, in build-bench/) and runs them.
#   scripts/bench.sh [NAME-FILTER] [benchmark options...]
# bench_llvmpipe_reference, made where EGL and OpenGL ES 2 are found, is run
# with the others; like the cases of 1 and 2 raster threads it is measured
# beside, its cases of 1 and 2 threads are meant to run pinned to as many
# cores (taskset -c 0, taskset -c 0,1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCV_BUILD_TESTS=OFF -DCV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
filter="${1:-}"
shift || true
for exe in "$build"/bench/bench_*; do
  [[ -x "$exe" ]] || continue
  [[ -z "$filter" || "$(basename "$exe")" == *"$filter"* ]] || continue
  echo "== $(basename "$exe")"
  "$exe" "$@"
done
