#!/bin/bash
# The two pictures of the transitions show, each of two halves so that a
# moved picture shows where it came from: a.png red | orange, b.png
# blue | teal, at the show's 192 x 108.
#   make_media.sh OUTDIR
set -euo pipefail
convert -size 96x108 xc:'#C03020' xc:'#E0A020' +append -depth 8 "$1/a.png"
convert -size 96x108 xc:'#2040C0' xc:'#20A0A0' +append -depth 8 "$1/b.png"
