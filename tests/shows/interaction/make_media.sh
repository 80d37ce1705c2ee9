#!/bin/bash
# The interaction show's pictures: its logo, a plain magenta field of
# 64 x 32 pixels, and the navigation panel's skin.
#   make_media.sh OUTDIR
set -euo pipefail
convert -size 64x32 xc:'#F010F0' -depth 8 "$1/logo.png"

# The navigation panel's skin: one cell holding four buttons of 45 x 45
# pixels side by side, no margins, each an opaque grey ground #606060 with
# a 15 x 15 symbol of its own colour at its centre: backward #FF8000,
# forward #00FFFF, pause #FFFFFF (its play look #8080FF) and exit #800080.
# The hover and pressed looks are the normal ones.
convert -size 16x45 xc:'#202020' -depth 8 PNG24:"$1/navstrip.png"
convert -size 45x45 xc:'#606060' -depth 8 PNG24:"$1/navground.png"
convert -size 60x15 xc:none -fill '#FF8000' -draw 'rectangle 0,0 14,14' -fill '#00FFFF' -draw 'rectangle 15,0 29,14' \
  -fill '#FFFFFF' -draw 'rectangle 30,0 44,14' -fill '#800080' -draw 'rectangle 45,0 59,14' \
  -depth 8 "$1/navsymbols.png"
convert -size 60x15 xc:none -fill '#8080FF' -draw 'rectangle 30,0 44,14' -depth 8 "$1/navplay.png"
{
  echo "[Common]"
  echo "ColsCount=1"
  echo "RowsCount=1"
  echo "[CellWithObjects]"
  echo "Cell=1,1"
  echo "[Cell(1:1)]"
  echo "Bounds=0,0,16,45"
  echo "flnm_Texture=navstrip.png"
  echo "[Objects]"
  echo "Count=4"
  x=0
  for word in backward forward pause exit; do
    echo "[Action-$word]"
    echo "BtnTextureNormalBounds=$x,0,15,15"
    echo "flnm_BtnTextureNormal=navsymbols.png"
    [[ $word == pause ]] && echo "flnm_BtnTextureNormalPlay=navplay.png"
    echo "BgTextureNormalBounds=0,0,45,45"
    echo "flnm_BgTextureNormal=navground.png"
    x=$((x + 15))
  done
} >"$1/navpanel.ini"

# The button theme "plain": one 40 x 40 field of one colour per state,
# normal #00A0A0, hover #A05000, pressed #5000A0, cut in nine parts, with a
# white caption, a caption margin of 30 % and a minimum width of 400 % of
# the height. The show finds it in its folder "Buttons".
theme="$1/Buttons\\plain\\"
convert -size 40x40 xc:'#00A0A0' -depth 8 PNG24:"${theme}n.png"
convert -size 40x40 xc:'#A05000' -depth 8 PNG24:"${theme}h.png"
convert -size 40x40 xc:'#5000A0' -depth 8 PNG24:"${theme}c.png"
{
  for state in NormalState:n HoverState:h ClickState:c; do
    f=${state#*:}.png
    echo "[${state%%:*}]"
    echo "LeftTop=$f,0,0,10,10"
    echo "Top=$f,10,0,30,10"
    echo "RightTop=$f,30,0,40,10"
    echo "Right=$f,30,10,40,30"
    echo "RightBottom=$f,30,30,40,40"
    echo "Bottom=$f,10,30,30,40"
    echo "LeftBottom=$f,0,30,10,40"
    echo "Left=$f,0,10,10,30"
    echo "Center=$f,10,10,30,30"
  done
  echo "[TextParams]"
  echo "Color=#FFFFFF"
  echo "BtnOffset=30"
  echo "BtnMinWidth=400"
} >"${theme}btn.ini"
