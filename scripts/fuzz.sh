#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (in build-fuzz/) and runs one.
#   scripts/fuzz.sh                 build all targets
#   scripts/fuzz.sh NAME [SECONDS]  build, then fuzz fuzz_NAME for SECONDS (default 60)
# Corpora live in fuzz-out/NAME (not committed); seeds in fuzz/seeds/NAME when present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCV_BUILD_TESTS=OFF -DCV_BUILD_FUZZ=ON -DSANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$(nproc)"
[[ $# -ge 1 ]] || exit 0
name="$1"
seconds="${2:-60}"
corpus="$root/fuzz-out/$name"
mkdir -p "$corpus"
seeds=()
[[ -d "$root/fuzz/seeds/$name" ]] && seeds=("$root/fuzz/seeds/$name")
"$build/fuzz/fuzz_$name" -max_total_time="$seconds" -artifact_prefix="$corpus/" "$corpus" "${seeds[@]}"
