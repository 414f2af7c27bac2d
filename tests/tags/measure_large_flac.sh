#!/usr/bin/env bash
# Times the tag read of a ~30 MB FLAC with a ~1 MB cover against reading
# only its metadata. The file is made in a temporary folder and removed.
#   measure_large_flac.sh BUILD_DIR        (holds bin/tags_probe, bin/tags_makecover)
set -euo pipefail

build=$(cd "${1:?usage: measure_large_flac.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
cd "$work"

"$build/bin/tags_makecover" cover.png 590 590 '#808080' noise 2>/dev/null
sox -n -r 44100 -c 2 -b 16 noise.wav synth 330 whitenoise vol 0.6 2>/dev/null
flac --silent -f -5 -o big.flac noise.wav
rm noise.wav
metaflac --set-tag='TITLE=Big Title' --set-tag='ARTIST=Big Artist' --set-tag='ALBUM=Big Album' \
  --import-picture-from=cover.png big.flac

# Metadata ends where the first audio frame starts: "fLaC" plus every block.
meta=$(metaflac --list big.flac | awk '/^  length:/ { n += 4 + $2 } END { print n + 4 }')
echo "file: $(stat -c %s big.flac) bytes, cover: $(stat -c %s cover.png) bytes, metadata: $meta bytes"

runs=20
per_run() { # command... -> mean milliseconds per run
  local start end
  start=$(date +%s%N)
  for _ in $(seq $runs); do "$@" >/dev/null 2>&1; done
  end=$(date +%s%N)
  echo "scale=2; ($end - $start) / $runs / 1000000" | bc
}

cat big.flac >/dev/null # warm the page cache for every reader alike
echo "tags_probe (in process, front read incl. picture decode and scale):"
"$build/bin/tags_probe" big.flac $runs
echo "process start + tags_probe, ms/run: $(per_run "$build/bin/tags_probe" big.flac 1)"
echo "metaflac tags+picture export, ms/run: $(per_run metaflac --export-tags-to=/dev/null --export-picture-to=/dev/null big.flac)"
echo "head -c metadata bytes, ms/run: $(per_run head -c "$meta" big.flac)"
echo "cat whole file, ms/run: $(per_run cat big.flac)"
