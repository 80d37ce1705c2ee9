#!/bin/sh
# Draws form_kind0.png, the picture the 200 x 100 drawn form of the window
# tests must show, with ImageMagick instead of the drawers under test: a
# black ground, two opaque fills, a 16 x 16 checker tiled from (10, 60) over
# (10, 60, 110, 90) and a 40 x 30 picture of (200, 100, 50) at (80, 30) at
# half opacity. The colours are chosen so that every blend is exact.
set -e
cd "$(dirname "$0")"
tile=$(mktemp --suffix=.png)
trap 'rm -f "$tile"' EXIT
convert -size 16x16 xc:'#FF0000' -fill '#0000FF' -draw 'rectangle 8,0 15,7' -draw 'rectangle 0,8 7,15' "$tile"
convert -size 200x100 xc:'#000000' \
  -fill '#F0C000' -draw 'rectangle 10,10 89,49' \
  -fill '#64C832' -draw 'rectangle 100,10 189,49' \
  \( -size 100x30 tile:"$tile" \) -geometry +10+60 -composite \
  \( -size 40x30 xc:'#C86432' \) -geometry +80+30 -compose blend -define compose:args=50 -composite \
  -depth 8 -type TrueColor -strip PNG24:form_kind0.png
