#!/bin/bash
# The music show's sound: one second of a 1 kHz sine, two seconds each of a
# 1500 Hz and a 600 Hz sine, and the voice comment, one second of a 2500 Hz
# sine, at -6 dB, 44100 Hz stereo, made by sox and encoded as MP3 by lame;
# and ffmpeg's decodings of those MP3s, the references the test measures
# the player's output against (named .ref so that the packer leaves them
# out of the show).
#   make_media.sh OUTDIR
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# tone NAME FREQUENCY SECONDS
tone() {
  sox -q -n -r 44100 -c 2 -b 16 "$work/$1.wav" synth "$3" sine "$2" gain -6
  lame --quiet -b 192 "$work/$1.wav" "$out/$1.mp3"
  ffmpeg -v error -y -i "$out/$1.mp3" -f s16le -ac 2 -ar 44100 "$out/$1.s16.ref"
}
tone tone 1000 1.0
tone high 1500 2.0
tone low 600 2.0
tone voice 2500 1.0
