#!/usr/bin/env bash
# Tag corpus for the tag-reading benchmark: 200 short files, a third each
# MP3 (ID3v2 from lame, some ID3v2.3 UTF-16, some from id3v2), FLAC and Ogg
# Vorbis, with Latin, accented and Korean texts; every third file carries a
# JPEG or PNG cover of 300 to 700 pixels.
#
#   make_tag_corpus.sh OUT_DIR BENCHCOVER
# Writes OUT_DIR/list.txt (one path a line) last, so a present list means a
# complete corpus.
set -euo pipefail

out=$1
cover=$2
count=${CORPUS_FILES:-200}
export QT_QPA_PLATFORM=offscreen
rm -rf "$out"
mkdir -p "$out/src"

titles=("Morning Call" "Évasion à l'aube" "바다의 노래" "Long Title That Goes On And On Past The Width Of The Panel" "Zürich Nights")
artists=("The Kestrels" "Ensemble Lumière" "김민지" "Orquesta Río")
albums=("Station Sessions" "Été" "첫 번째 앨범" "Live at the Hall")

sox -q -n -r 44100 -c 2 -b 16 "$out/src/tone.wav" synth 0.5 sine 440 sine 660

make_one() {
  local i=$1 kind=$((i % 3)) t=${titles[$((i % 5))]} a=${artists[$((i % 4))]} l=${albums[$((i % 4))]}
  local f art=""
  if [ $((i / 3 % 3)) -eq 0 ]; then
    art=$out/src/cover$i.$([ $((i / 9 % 2)) -eq 0 ] && echo jpg || echo png)
    "$cover" "$art" $((300 + (i * 37) % 400)) "$i"
  fi
  t="$t $i"
  case $kind in
    0)
      f=$out/$(printf 'track%03d.mp3' "$i")
      if [ $((i % 4)) -eq 3 ] && [ -z "$art" ]; then
        lame --quiet --id3v2-only -b 128 "$out/src/tone.wav" "$f"
        id3v2 -2 -t "$t" -a "$a" -A "$l" "$f"
      else
        local utf=()
        [ $((i % 2)) -eq 0 ] && utf=(--id3v2-utf16)
        lame --quiet --id3v2-only "${utf[@]}" -b 128 --tt "$t" --ta "$a" --tl "$l" ${art:+--ti "$art"} "$out/src/tone.wav" "$f"
      fi ;;
    1)
      f=$out/$(printf 'track%03d.flac' "$i")
      flac -s -f -T "TITLE=$t" -T "ARTIST=$a" -T "ALBUM=$l" ${art:+--picture="3||||$art"} -o "$f" "$out/src/tone.wav" ;;
    2)
      f=$out/$(printf 'track%03d.ogg' "$i")
      local pic=()
      [ -n "$art" ] && pic=(-c "METADATA_BLOCK_PICTURE=$(picture_block "$art")")
      oggenc -Q -t "$t" -a "$a" -l "$l" "${pic[@]}" -o "$f" "$out/src/tone.wav" ;;
  esac
}

# The FLAC picture block, base64, as Vorbis comments carry it.
picture_block() {
  python3 - "$1" <<'PY'
import base64, struct, sys
data = open(sys.argv[1], 'rb').read()
mime = b'image/jpeg' if sys.argv[1].endswith('.jpg') else b'image/png'
block = struct.pack('>II', 3, len(mime)) + mime + struct.pack('>IIIIII', 0, 0, 0, 0, 0, len(data)) + data
print(base64.b64encode(block).decode())
PY
}

# Two files at a time: the machine is shared. Any failed file fails the run.
for i in $(seq 0 2 $((count - 1))); do
  make_one "$i" & first=$!
  if (( i + 1 < count )); then make_one $((i + 1)) || { wait; exit 1; }; fi
  wait "$first"
done
rm -rf "$out/src"
find "$out" -maxdepth 1 -type f \( -name '*.mp3' -o -name '*.flac' -o -name '*.ogg' \) | sort > "$out/list.tmp"
mv "$out/list.tmp" "$out/list.txt"
