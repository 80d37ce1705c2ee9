#!/bin/bash
# The timeline show's one picture: the fourth slide, a plain yellow field of
# the show's size.
#   make_media.sh OUTDIR
set -euo pipefail
convert -size 192x108 xc:'#E0D010' -depth 8 "$1/yellow.png"
