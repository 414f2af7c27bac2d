#!/usr/bin/env bash
# A live page into a running demo: what is said goes into the demo's page
# bus, whose sound streamtx sends, live, to every unit connected to it. The
# background music pauses while the page lasts.
#
#   tools/demo/page.sh "Attention please"      speak a text (espeak-ng)
#   tools/demo/page.sh --file talk.wav         play a sound file
#   tools/demo/page.sh --mic [SECONDS]         the microphone, 10 s by default
#
# The demo is the newest /tmp/kestra-demo.* folder with a page bus, or
# DEMO_DIR (or --dir DIR) when given; run-demo prints the exact command.
set -uo pipefail

die() { echo "page: $*" >&2; exit 1; }

dir=${DEMO_DIR:-}
if [ "${1:-}" = --dir ]; then
  dir=${2:-}
  shift 2 || die "--dir needs a folder"
fi
if [ -z "$dir" ]; then
  dir=$(ls -1dt "${TMPDIR:-/tmp}"/kestra-demo.*/ 2>/dev/null | while read -r d; do
    [ -S "$d/bus/native" ] && { echo "${d%/}"; break; }
  done)
fi
[ -n "$dir" ] && [ -S "$dir/bus/native" ] || die "no running demo with a page bus found (start bash tools/run-demo)"
bus="unix:$dir/bus/native"
PULSE_SERVER=$bus pactl info >/dev/null 2>&1 || die "the page bus of $dir does not answer; is the demo still running?"

work=$(mktemp -d)
music=""
[ -s "$dir/music.pid" ] && music=$(cat "$dir/music.pid")
resume() {
  [ -n "$music" ] && kill -CONT -- "-$music" 2>/dev/null
  rm -rf "$work"
}
trap resume EXIT
trap 'exit 130' INT TERM

case "${1:-}" in
  "") die "say what to page: a text, --file FILE or --mic [SECONDS]" ;;
  --file)
    [ -f "${2:-}" ] || die "--file needs a sound file, got \"${2:-}\""
    sound=$2
    ;;
  --mic)
    seconds=${2:-10}
    case "$seconds" in *[!0-9]*|"") die "--mic takes whole seconds, got \"$seconds\"" ;; esac
    ;;
  *)
    sound=$work/page.wav
    espeak-ng -w "$sound" "$*" || die "espeak-ng could not speak the text"
    ;;
esac

# A chime, then the page; the music waits.
# The music feeder is a process group of its own (see run-demo).
[ -n "$music" ] && kill -STOP -- "-$music" 2>/dev/null
sox -q -n -r 48000 -c 2 -b 16 "$work/chime.wav" synth 0.25 sine 880 vol 0.4 : synth 0.25 sine 660 vol 0.4 &&
  PULSE_SERVER=$bus paplay "$work/chime.wav"
if [ "${1:-}" = --mic ]; then
  echo "page: the microphone (your default sound input) is live for $seconds s"
  timeout "$seconds" parec --raw --format=s16le --rate=48000 --channels=2 |
    PULSE_SERVER=$bus pacat --raw --format=s16le --rate=48000 --channels=2
else
  PULSE_SERVER=$bus paplay "$sound" || die "could not play $sound into the page bus"
fi
echo "page: done"
