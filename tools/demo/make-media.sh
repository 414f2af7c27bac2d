#!/usr/bin/env bash
# Makes the demo media on this machine (nothing is downloaded):
#
#   make-media.sh OUTDIR [BINDIR]
#
# OUTDIR/usb/      what the USB player walks: MP3, FLAC and Ogg tracks with
#                  tags (one Korean title, one long title that pages) and album art
# OUTDIR/stream/   stream.wav, 48 kHz 16-bit stereo, for the network audio stream
#
# BINDIR holds demo-cover (default: build/bin). Files already made are kept.
set -euo pipefail

OUT=${1:?usage: make-media.sh OUTDIR [BINDIR]}
BIN=${2:-$(cd "$(dirname "$0")/../.." && pwd)/build/bin}
STAMP="$OUT/.made-v2"
[ -f "$STAMP" ] && exit 0

for tool in espeak-ng sox lame flac oggenc metaflac vorbiscomment eyeD3 id3v2; do
  command -v "$tool" >/dev/null || { echo "make-media: $tool is missing (run tools/setup.sh)" >&2; exit 1; }
done
[ -x "$BIN/demo-cover" ] || { echo "make-media: $BIN/demo-cover is not built" >&2; exit 1; }

WORK=$(mktemp -d /tmp/kestra-media.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT/usb" "$OUT/stream"

# speak VOICE TEXT OUT.wav: speech at 44.1 kHz stereo
speak() {
  espeak-ng -v "$1" -s 150 -w "$WORK/raw.wav" "$2"
  sox -q "$WORK/raw.wav" -r 44100 -c 2 "$3" norm -3
}

# bed SECONDS NOTE... OUT.wav: a soft chord under the speech
bed() {
  local secs=$1 out=${*: -1}
  local notes=("${@:2:$#-2}") synth=()
  for n in "${notes[@]}"; do synth+=(sine "$n"); done
  sox -q -n -r 44100 -c 2 "$out" synth "$secs" "${synth[@]}" tremolo 0.5 40 fade q 1 "$secs" 1.5 vol 0.25
}

# mix SPEECH BED OUT.wav: speech over the chord, as long as the chord
mix() {
  sox -q -m -v 1.0 "$1" -v 1.0 "$2" "$3" norm -1
}

"$BIN/demo-cover" "$WORK/welcome.jpg" "Desk Demo" 195 2>/dev/null
"$BIN/demo-cover" "$WORK/korean.png" "안내 방송" 330 2>/dev/null
"$BIN/demo-cover" "$WORK/chime.jpg" "Chimes" 40 2>/dev/null

# 1: MP3, ID3v2.3 tags with album art (Latin-1 frames: the picture then
# starts right after an empty description, where the panel looks for it)
speak en "Welcome to the front panel demo. This is the USB player. The title, artist and album come from the tags, and the picture is the album art." "$WORK/s1.wav"
bed 14 A3 C#4 E4 "$WORK/b1.wav"
mix "$WORK/s1.wav" "$WORK/b1.wav" "$WORK/t1.wav"
lame --quiet -b 128 "$WORK/t1.wav" "$OUT/usb/01 Welcome.mp3"
eyeD3 --quiet --to-v2.3 --encoding latin1 -t "Welcome to the panel" -a "Kestra Demo Voices" -A "Desk Demo" \
  --add-image "$WORK/welcome.jpg:FRONT_COVER" "$OUT/usb/01 Welcome.mp3" >/dev/null

# 2: FLAC, Korean title, album art
speak ko "안녕하세요. 방송 시험 중입니다. 지금은 한국어 제목이 있는 트랙입니다." "$WORK/s2.wav"
bed 12 D3 F#3 A3 "$WORK/b2.wav"
mix "$WORK/s2.wav" "$WORK/b2.wav" "$WORK/t2.wav"
flac --silent -f -o "$OUT/usb/02 Korean.flac" "$WORK/t2.wav"
metaflac --set-tag="TITLE=안녕하세요 방송 시험" --set-tag="ARTIST=데모 합창단" --set-tag="ALBUM=Desk Demo" \
  --import-picture-from="$WORK/korean.png" "$OUT/usb/02 Korean.flac"

# 3: Ogg Vorbis, a title too long for one line (Ogg carries no album art here)
speak en "Attention please. This announcement has a title so long that the panel shows it page by page." "$WORK/s3.wav"
bed 12 G3 B3 D4 "$WORK/b3.wav"
mix "$WORK/s3.wav" "$WORK/b3.wav" "$WORK/t3.wav"
oggenc --quiet -q 4 -o "$OUT/usb/03 Announcement.ogg" "$WORK/t3.wav"
vorbiscomment -w -t "TITLE=Attention please: the train now standing at platform two is the demonstration service calling at every screen of the front panel" \
  -t "ARTIST=Station Announcer" -t "ALBUM=Desk Demo" "$OUT/usb/03 Announcement.ogg"

# 4: MP3 of chimes, plain ID3v2.3 text tags and no picture
sox -q -n -r 44100 -c 2 "$WORK/t4.wav" synth 1.2 pluck E5 synth 1.2 pluck C5 synth 1.2 pluck G4 \
  pad 0 0.3 repeat 5 fade q 0 0 1 norm -2
lame --quiet -b 128 "$WORK/t4.wav" "$OUT/usb/04 Chimes.mp3"
id3v2 -2 -t "Chimes before a call" -a "Kestra Demo Voices" -A "Desk Demo" "$OUT/usb/04 Chimes.mp3"

# The stream: speech over a chord, 48 kHz stereo PCM
speak en "This is the network audio stream. It travels from the stream sender to the stream player over TCP, chunk by chunk." "$WORK/s5.wav"
bed 12 C3 E3 G3 "$WORK/b5.wav"
mix "$WORK/s5.wav" "$WORK/b5.wav" "$WORK/t5.wav"
sox -q "$WORK/t5.wav" -r 48000 -c 2 -b 16 -e signed-integer "$OUT/stream/stream.wav"

touch "$STAMP"
echo "make-media: demo media in $OUT"
