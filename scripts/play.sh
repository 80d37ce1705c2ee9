#!/usr/bin/env bash
# Builds the player and the demo show, and plays the show in a window.
#   scripts/play.sh [SHOW]
# SHOW defaults to the demo show. Without a display (neither DISPLAY nor
# WAYLAND_DISPLAY set) the show plays on SDL's offscreen driver, unseen.
# The exit status is the player's: 0 when the show played to its end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"

build="$root/build"
jobs="$(nproc)"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$jobs" --target slideshow demo_show

show="${1:-$build/demo/demo.ovshow}"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "play.sh: no display here; the show plays on the offscreen driver, unseen" >&2
fi
exec "$build/slideshow" -exename "$show"
