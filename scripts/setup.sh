#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the tools need.
# The lists are in scripts/packages/*.txt, one package a line. Quiet when all
# of them are there; runs apt-get update only when one is missing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

mapfile -t wanted < <(cat "$here"/packages/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

# One query for all of them: dpkg reads its whole database for each call,
# about 80 ms, which a call per package turned into seconds at every start
# of scripts/play.sh.
declare -A installed=()
while read -r name status; do
  [[ $status == 'install ok installed' ]] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)

missing=()
for pkg in "${wanted[@]}"; do
  if [[ -z ${installed[$pkg]:-} ]]; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
