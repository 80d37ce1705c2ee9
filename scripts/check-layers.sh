#!/usr/bin/env bash
# Keeps the folders of the system's own code one stack: fails on any include
# in a folder's code that names a folder above it in cmake/layers.txt, and on
# any folder library that links a library above its own.
#   scripts/check-layers.sh [ROOT]     ROOT defaults to the repository
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
layers_file="$root/cmake/layers.txt"
[[ -f "$layers_file" ]] || { echo "check-layers: no $layers_file" >&2; exit 2; }

mapfile -t layers < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$layers_file" | grep -v '^$')
declare -A rank
for i in "${!layers[@]}"; do rank["${layers[$i]}"]=$i; done

# The layer a path lies in: the longest listed folder it starts with.
layer_of() {
  local path="$1" best=""
  for l in "${layers[@]}"; do
    if [[ "$path" == "$l/"* && ${#l} -gt ${#best} ]]; then best="$l"; fi
  done
  printf '%s' "$best"
}

failures=0
for folder in "${layers[@]}"; do
  dir="$root/$folder"
  [[ -d "$dir" ]] || continue
  own=${rank[$folder]}
  while IFS= read -r -d '' file; do
    # Files of a deeper listed folder are checked as that folder's.
    [[ "$(layer_of "${file#"$root/"}")" == "$folder" ]] || continue
    while IFS=: read -r line target; do
      target_layer="$(layer_of "$target")"
      [[ -n "$target_layer" ]] || continue
      if (( ${rank[$target_layer]} > own )); then
        echo "check-layers: ${file#"$root/"}:$line includes \"$target\" of $target_layer, above $folder" >&2
        failures=$((failures + 1))
      fi
    done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$file" \
               | sed -E 's/^([0-9]+):.*"([^"]+)"/\1:\2/')
  done < <(find "$dir" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' -o -name '*.inc' \) -print0)
done

# Folder libraries are declared as cv_add_folder(<folder> DEPENDS <libs>...).
declare -A lib_rank
for l in "${layers[@]}"; do lib_rank["${l//\//_}"]=${rank[$l]}; done
while IFS= read -r decl; do
  read -r -a words <<< "$decl"
  folder="${words[0]}"
  [[ -n "${rank[$folder]+x}" ]] || continue
  own=${rank[$folder]}
  in_depends=0
  for w in "${words[@]:1}"; do
    case "$w" in
      DEPENDS) in_depends=1; continue ;;
      LIBS) in_depends=0; continue ;;
    esac
    (( in_depends )) || continue
    if [[ -n "${lib_rank[$w]+x}" ]] && (( ${lib_rank[$w]} >= own )); then
      echo "check-layers: the library of $folder links $w, which is not below it" >&2
      failures=$((failures + 1))
    fi
  done
done < <(tr '\n' ' ' < "$root/CMakeLists.txt" | grep -o -E 'cv_add_folder\([^)]*\)' | sed -E 's/^cv_add_folder\(//; s/\)$//')

if (( failures )); then
  echo "check-layers: $failures reach(es) up the stack" >&2
  exit 1
fi
echo "check-layers: ${#layers[@]} folders, nothing reaches up"
