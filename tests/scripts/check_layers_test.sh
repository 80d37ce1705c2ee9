#!/usr/bin/env bash
# The layering check on a small tree of its own: it passes a stack that only
# reaches down and fails on a planted upward include and an upward link.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/check-layers.sh"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/cmake" "$tree/low" "$tree/ui/mid" "$tree/top"
printf '# bottom up\nlow\nui/mid\ntop\n' > "$tree/cmake/layers.txt"
printf '#include "low/a.h"\n' > "$tree/ui/mid/b.cpp"
printf '#include "ui/mid/b.h"\n#include "low/a.h"\n#include <vector>\n' > "$tree/top/c.cpp"
printf 'cv_add_folder(low)\ncv_add_folder(ui/mid DEPENDS low)\ncv_add_folder(top DEPENDS ui_mid low\n  LIBS z)\n' \
  > "$tree/CMakeLists.txt"
"$check" "$tree" > /dev/null || { echo "FAIL: a stack that only reaches down was refused"; exit 1; }

expect_refusal() {
  local what="$1"
  if "$check" "$tree" 2> "$tree/err" > /dev/null; then
    echo "FAIL: $what passed the check"
    exit 1
  fi
  grep -q "check-layers:" "$tree/err" || { echo "FAIL: $what gave no reason"; exit 1; }
}

printf '  #  include "top/c.h"\n' >> "$tree/low/a.cpp"
expect_refusal "an include of a higher folder"
rm "$tree/low/a.cpp"

printf 'cv_add_folder(ui/mid DEPENDS top low)\n' >> "$tree/CMakeLists.txt"
expect_refusal "a link to a higher library"
echo "check-layers test: passed"
