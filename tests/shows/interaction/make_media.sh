#!/bin/bash
# The interaction show's one picture: its logo, a plain magenta field of
# 64 x 32 pixels.
#   make_media.sh OUTDIR
set -euo pipefail
convert -size 64x32 xc:'#F010F0' -depth 8 "$1/logo.png"
