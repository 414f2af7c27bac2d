#!/usr/bin/env bash
# Makes an MP3 of sine steps with sox and lame, e.g. 440 Hz for 2 s, then
# 660 Hz for 1 s, then 440 Hz for 3 s.
# usage: make_steps_mp3.sh OUT.mp3 RATE CHANNELS KBPS FREQ:SECONDS...
set -euo pipefail
out=$1 rate=$2 channels=$3 kbps=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
parts=()
for step in "$@"; do
  f=${step%%:*} s=${step##*:}
  part="$work/part${#parts[@]}.wav"
  sox -n -r "$rate" -c "$channels" -b 16 "$part" synth "$s" sine "$f" vol 0.5
  parts+=("$part")
done
sox "${parts[@]}" "$work/all.wav"
lame --quiet --cbr -b "$kbps" "$work/all.wav" "$out"
