#!/bin/bash
# The pictures of the objects show: c.png, one colour (#3060A0) at half the
# show's width, 96 x 108, for the image with a colour filter; d.png, the
# same colour over 192 x 108 tagged with an Adobe RGB (1998) compatible ICC
# profile (assigned, not converted); and d.rgb.ref, the three bytes of that
# colour converted into sRGB by ImageMagick's Little CMS with the perceptual
# intent (named .ref so that the packer leaves it out of the show).
#   make_media.sh OUTDIR
set -euo pipefail
icc=/usr/share/color/icc
convert -size 96x108 xc:'#3060A0' -depth 8 "$1/c.png"
convert -size 192x108 xc:'#3060A0' -depth 8 -profile "$icc/compatibleWithAdobeRGB1998.icc" "$1/d.png"
convert "$1/d.png" -intent perceptual -profile "$icc/sRGB.icc" -depth 8 -crop 1x1+0+0 rgb:"$1/d.rgb.ref"
# A lossless H.264 clip of two seconds at the show's size: one second of
# #C03020, one of #30B040.
ffmpeg -v error -y -f lavfi -i "color=c=0xC03020:s=192x108:r=25:d=1" -f lavfi -i "color=c=0x30B040:s=192x108:r=25:d=1" \
  -filter_complex "[0][1]concat=n=2:v=1:a=0,format=yuv420p" -c:v libx264 -qp 0 -g 25 "$1/clip.mp4"
