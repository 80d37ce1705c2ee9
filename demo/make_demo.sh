#!/bin/bash
# Makes the demo show: its pictures, animated GIF, button theme and panel
# skin with ImageMagick, its tune with sox, its spoken welcome with
# espeak-ng, its video clip with ffmpeg, and the packed show from them and
# the hand-written Project.orv.
#   demo/make_demo.sh ORVPACK OUTDIR
# writes OUTDIR/demo.ovshow.
set -euo pipefail
orvpack=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
work="$out/demo-files"
mkdir -p "$work"

# The pictures of the slides.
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
convert -size 1280x720 gradient:'#2B1B4F-#E2725B' \
  -fill '#FFF4D6' -draw 'circle 980,170 980,120' \
  -fill '#1A1233' -draw 'polygon 0,720 0,600 300,520 520,610 760,540 1010,630 1280,560 1280,720' \
  -depth 8 "$work/dusk.png"

# A pinwheel turning through twelve frames, 160 x 160 on a clear ground.
frames=()
for i in $(seq 0 11); do
  a=$((i * 30 / 4))
  convert -size 160x160 xc:none \
    -fill '#F2C14E' -draw "translate 80,80 rotate $a polygon 0,0 70,-14 70,14" \
    -fill '#E2725B' -draw "translate 80,80 rotate $((a + 90)) polygon 0,0 70,-14 70,14" \
    -fill '#5AA9E6' -draw "translate 80,80 rotate $((a + 180)) polygon 0,0 70,-14 70,14" \
    -fill '#7FC97F' -draw "translate 80,80 rotate $((a + 270)) polygon 0,0 70,-14 70,14" \
    -fill '#FFFFFF' -draw 'circle 80,80 80,68' \
    "$work/wheel$i.png"
  frames+=("$work/wheel$i.png")
done
convert -delay 8 -loop 0 -dispose background "${frames[@]}" "$work/pinwheel.gif"

# The button theme "aqua": a rounded pill per state, cut in nine parts.
pill() {
  convert -size 96x40 xc:none -fill "$1" -stroke '#FFFFFF' -strokewidth 2 \
    -draw 'roundrectangle 1,1 94,38 18,18' -depth 8 "$2"
}
mkdir -p "$work/aqua"
pill '#2D6E9E' "$work/aqua/n.png"
pill '#3D8FCC' "$work/aqua/h.png"
pill '#1B3A5C' "$work/aqua/c.png"
{
  for state in NormalState:n HoverState:h ClickState:c; do
    f=${state#*:}.png
    echo "[${state%%:*}]"
    echo "LeftTop=$f,0,0,18,12"
    echo "Top=$f,18,0,78,12"
    echo "RightTop=$f,78,0,96,12"
    echo "Right=$f,78,12,96,28"
    echo "RightBottom=$f,78,28,96,40"
    echo "Bottom=$f,18,28,78,40"
    echo "LeftBottom=$f,0,28,18,40"
    echo "Left=$f,0,12,18,28"
    echo "Center=$f,18,12,78,28"
  done
  echo "[TextParams]"
  echo "Color=#FFFFFF"
  echo "BtnOffset=30"
  echo "BtnMinWidth=200"
} >"$work/aqua/btn.ini"

# The navigation panel's skin: a dark strip, button grounds in three
# states and white symbols (home, back, pause, forward, exit, play).
mkdir -p "$work/skin"
convert -size 16x56 xc:'#101018B0' -depth 8 "$work/skin/strip.png"
convert -size 144x48 xc:none \
  -fill '#FFFFFF30' -draw 'circle 24,24 24,3' \
  -fill '#FFFFFF70' -draw 'circle 72,24 72,3' \
  -fill '#FFFFFFB0' -draw 'circle 120,24 120,3' -depth 8 "$work/skin/ground.png"
convert -size 288x48 xc:none -fill '#FFFFFF' -stroke none \
  -draw 'polygon 24,10 9,24 14,24 14,38 34,38 34,24 39,24' \
  -draw 'polygon 70,14 58,24 70,34' -draw 'polygon 84,14 72,24 84,34' \
  -draw 'rectangle 111,13 117,35' -draw 'rectangle 123,13 129,35' \
  -draw 'polygon 156,14 168,24 156,34' -draw 'polygon 170,14 182,24 170,34' \
  -draw 'polygon 257,12 275,24 257,36' \
  -stroke '#FFFFFF' -strokewidth 5 -draw 'line 206,14 226,34' -draw 'line 226,14 206,34' \
  -depth 8 "$work/skin/symbols.png"
{
  echo "[Common]"
  echo "ColsCount=1"
  echo "RowsCount=1"
  echo "[CellWithObjects]"
  echo "LeftOffset=10"
  echo "RightOffset=4"
  echo "TopOffset=4"
  echo "BottomOffset=4"
  echo "Cell=1,1"
  echo "[Cell(1:1)]"
  echo "Bounds=0,0,16,56"
  echo "flnm_Texture=strip.png"
  echo "[Objects]"
  echo "Count=5"
  for i in 1 2 3 4 5; do
    echo "[Object$i]"
    echo "ShiftPressed=1"
    echo "Space=6"
  done
  x=0
  for word in home backward pause forward exit; do
    echo "[Action-$word]"
    echo "BtnTextureNormalBounds=$x,0,48,48"
    echo "flnm_BtnTextureNormal=symbols.png"
    [[ $word == pause ]] && echo "flnm_BtnTextureNormalPlay=play.png"
    echo "BgTextureNormalBounds=0,0,48,48"
    echo "BgTextureHoverBounds=48,0,48,48"
    echo "BgTexturePressedBounds=96,0,48,48"
    echo "flnm_BgTextureNormal=ground.png"
    x=$((x + 48))
  done
} >"$work/skin/nav.ini"
# The pause button's play look: the play symbol where the pause symbol is.
convert -size 288x48 xc:none "$work/skin/symbols.png" -geometry -144+0 -composite \
  -depth 8 "$work/skin/play.png"

# A six-second phrase of plucked notes; the project repeats it.
notes=(C4 E4 G4 C5 B4 G4 E4 G4 A4 F4 D4 G4)
parts=()
for i in "${!notes[@]}"; do
  sox -q -n -r 44100 -c 2 -b 16 "$work/note$i.wav" synth 0.5 pluck "${notes[$i]}" fade 0 0.5 0.2 gain -12
  parts+=("$work/note$i.wav")
done
sox -q "${parts[@]}" "$work/tune.wav"

# The voice comment of the first slide.
espeak-ng -v en-us -s 150 -w "$work/voice-raw.wav" "Welcome to the slide show demo."
sox -q "$work/voice-raw.wav" -r 44100 -c 2 -b 16 "$work/voice.wav" pad 0.3

# Four seconds of a zoom into the Mandelbrot set.
ffmpeg -v error -y -f lavfi -i "mandelbrot=size=320x180:rate=25" -t 4 \
  -c:v libx264 -preset veryfast -crf 26 -pix_fmt yuv420p -an "$work/clip.mp4"

# An animated GIF is asked for under its name with "|framesatlas" (all its
# frames in a row), and a packed show looks its entries up by the whole name.
"$orvpack" -o "$out/demo.ovshow" --version 5.6 \
  --entry Project.orv "$here/Project.orv" 1 \
  --entry sunrise.png "$work/sunrise.png" 0 \
  --entry lake.png "$work/lake.png" 0 \
  --entry forest.png "$work/forest.png" 0 \
  --entry dusk.png "$work/dusk.png" 0 \
  --entry 'pinwheel.gif|framesatlas' "$work/pinwheel.gif" 0 \
  --entry clip.mp4 "$work/clip.mp4" 0 \
  --entry tune.wav "$work/tune.wav" 1 \
  --entry voice.wav "$work/voice.wav" 1 \
  --entry 'Buttons\aqua\btn.ini' "$work/aqua/btn.ini" 1 \
  --entry 'Buttons\aqua\n.png' "$work/aqua/n.png" 0 \
  --entry 'Buttons\aqua\h.png' "$work/aqua/h.png" 0 \
  --entry 'Buttons\aqua\c.png' "$work/aqua/c.png" 0 \
  --entry 'skin\nav.ini' "$work/skin/nav.ini" 1 \
  --entry 'skin\strip.png' "$work/skin/strip.png" 0 \
  --entry 'skin\ground.png' "$work/skin/ground.png" 0 \
  --entry 'skin\symbols.png' "$work/skin/symbols.png" 0 \
  --entry 'skin\play.png' "$work/skin/play.png" 0
