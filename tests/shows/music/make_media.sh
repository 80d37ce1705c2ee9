#!/bin/bash
# The music show's sound: one second of a 1 kHz sine and two seconds each
# of a 1500 Hz and a 600 Hz sine, at -6 dB, 44100 Hz stereo, made by sox and
# encoded as MP3 by lame; and ffmpeg's decodings of those MP3s, the
# references the test measures the player's output against (named .ref so
# that the packer leaves them out of the show).
#   make_media.sh OUTDIR
set -euo pipefail
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -q -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 1.0 sine 1000 gain -6
lame --quiet -b 192 "$work/tone.wav" "$out/tone.mp3"
ffmpeg -v error -y -i "$out/tone.mp3" -f s16le -ac 2 -ar 44100 "$out/tone.s16.ref"
for tone in high:1500 low:600; do
  sox -q -n -r 44100 -c 2 -b 16 "$work/${tone%%:*}.wav" synth 2.0 sine "${tone##*:}" gain -6
  lame --quiet -b 192 "$work/${tone%%:*}.wav" "$out/${tone%%:*}.mp3"
  ffmpeg -v error -y -i "$out/${tone%%:*}.mp3" -f s16le -ac 2 -ar 44100 "$out/${tone%%:*}.s16.ref"
done
