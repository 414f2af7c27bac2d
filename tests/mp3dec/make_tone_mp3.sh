#!/usr/bin/env bash
# Makes an MP3 sine tone with sox and lame.
# usage: make_tone_mp3.sh OUT.mp3 RATE CHANNELS FREQ SECONDS KBPS [lame options...]
set -euo pipefail
out=$1 rate=$2 channels=$3 freq=$4 seconds=$5 kbps=$6
shift 6
wav=$(mktemp --suffix=.wav)
trap 'rm -f "$wav"' EXIT
sox -n -r "$rate" -c "$channels" -b 16 "$wav" synth "$seconds" sine "$freq" vol 0.5
lame --quiet --cbr -b "$kbps" "$@" "$wav" "$out"
