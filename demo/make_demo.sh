#!/bin/bash
# Makes the demo show: its pictures with ImageMagick, its tune with sox,
# and the packed show from them and the hand-written Project.orv.
#   demo/make_demo.sh ORVPACK OUTDIR
# writes OUTDIR/demo.ovshow.
set -euo pipefail
orvpack=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
work="$out/demo-files"
mkdir -p "$work"

convert -size 1280x720 gradient:'#F7A541-#43206F' \
  -fill '#FFE28A' -draw 'circle 640,430 640,340' \
  -fill '#1E1030' -draw 'polygon 0,720 0,560 220,470 430,580 640,500 900,600 1120,480 1280,560 1280,720' \
  -depth 8 "$work/sunrise.png"
convert -size 1280x720 gradient:'#9BD3F2-#2D6E9E' \
  -fill '#24506F' -draw 'rectangle 0,430 1280,720' \
  -fill '#3D7FA6' -draw 'ellipse 300,520 220,18 0,360' -draw 'ellipse 900,610 300,22 0,360' \
  -fill '#2E4A2A' -draw 'polygon 0,430 160,300 330,430' -draw 'polygon 840,430 1040,260 1280,430' \
  -depth 8 "$work/lake.png"
convert -size 1280x720 gradient:'#D9F0C2-#2F5B2A' \
  -fill '#1F3D1B' \
  -draw 'polygon 120,720 240,260 360,720' -draw 'polygon 420,720 560,180 700,720' \
  -draw 'polygon 760,720 880,300 1000,720' -draw 'polygon 1020,720 1150,220 1280,720' \
  -depth 8 "$work/forest.png"

# A six-second phrase of plucked notes; the project repeats it.
notes=(C4 E4 G4 C5 B4 G4 E4 G4 A4 F4 D4 G4)
parts=()
for i in "${!notes[@]}"; do
  sox -q -n -r 44100 -c 2 -b 16 "$work/note$i.wav" synth 0.5 pluck "${notes[$i]}" fade 0 0.5 0.2 gain -6
  parts+=("$work/note$i.wav")
done
sox -q "${parts[@]}" "$work/tune.wav"

"$orvpack" -o "$out/demo.ovshow" --version 5.6 \
  --entry Project.orv "$here/Project.orv" 1 \
  --entry sunrise.png "$work/sunrise.png" 0 \
  --entry lake.png "$work/lake.png" 0 \
  --entry forest.png "$work/forest.png" 0 \
  --entry tune.wav "$work/tune.wav" 1
