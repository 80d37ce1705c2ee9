#!/usr/bin/env bash
# Builds the benchmarks (optimised, in build-bench/) and runs them.
#   scripts/bench.sh [NAME-FILTER] [benchmark options...]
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
