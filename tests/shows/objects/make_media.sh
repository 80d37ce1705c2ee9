#!/bin/bash
# The picture of the objects show: c.png, one colour (#3060A0) at half the
# show's width, 96 x 108, for the image with a colour filter.
#   make_media.sh OUTDIR
set -euo pipefail
convert -size 96x108 xc:'#3060A0' -depth 8 "$1/c.png"
