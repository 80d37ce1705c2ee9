#!/bin/bash
# The media show's files: an animated GIF of three frames (red 200 ms,
# green 300 ms, blue 500 ms, looping for ever) and a lossless H.264 clip of four seconds, one
# colour each (red, green, blue, light grey), both at the show's 192 x 108.
#   make_media.sh OUTDIR
set -euo pipefail
out=$1
convert -size 192x108 -delay 20 xc:'#C03020' -delay 30 xc:'#30B040' -delay 50 xc:'#2040C0' -loop 0 "$out/anim.gif"
# In a packed show a name with a "|" suffix is looked up whole: the image
# object asks for its animated GIF as "anim.gif|framesatlas".
cp "$out/anim.gif" "$out/anim.gif|framesatlas"
inputs=()
for c in C03020 30B040 2040C0 E0E0E0; do
  inputs+=(-f lavfi -i "color=c=0x$c:s=192x108:r=25:d=1")
done
ffmpeg -v error -y "${inputs[@]}" -filter_complex "[0][1][2][3]concat=n=4:v=1:a=0,format=yuv420p" \
  -c:v libx264 -qp 0 -g 25 "$out/clip.mp4"
