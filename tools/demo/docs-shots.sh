#!/usr/bin/env bash
# Takes the panel screenshots of the documentation: frontview on a private
# virtual display, driven by supervisor-sim through docs-shots.steps.
#
#   tools/demo/docs-shots.sh [BINDIR] [OUTDIR]     (default: build/bin, docs/screens)
set -euo pipefail

REPO=$(cd "$(dirname "$0")/../.." && pwd)
BIN=$(cd "${1:-$REPO/build/bin}" && pwd)
OUT=${2:-$REPO/docs/screens}
WORK=$(mktemp -d /tmp/kestra-shots.XXXXXX)
pids=()
finish() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap finish EXIT

bash "$REPO/tools/demo/make-media.sh" "$(dirname "$BIN")/demo-media" "$BIN" >/dev/null
cp -r "$REPO/tools/demo/unit-root" "$WORK/root"
sed -i 's/@STREAM_ADDR@/127.0.0.1/' "$WORK/root/opt/kestra/conf/aoe_conn.xml"
printf '48000 Hz' >"$WORK/root/tmp/sampleRate"
mkdir -p "$OUT"

Xvfb -displayfd 5 -screen 0 320x240x24 -nolisten tcp 5>"$WORK/display" 2>"$WORK/xvfb.log" &
pids+=($!)
for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
port=$((20000 + RANDOM % 12000))
UNIT_ROOT="$WORK/root" UNIT_NET_IF=lo FRONTVIEW_PORT=$port "$BIN/frontview" 2 2>"$WORK/frontview.log" &
pids+=($!)

"$BIN/supervisor-sim" --batch --port "$port" --media "$(dirname "$BIN")/demo-media/usb" \
  --station "Harbour FM (demo)|http://127.0.0.1/demo/harbour-fm" \
  --script "$REPO/tools/demo/docs-shots.steps" |
  while IFS= read -r line; do
    case "$line" in
      *"tour: shot "*)
        name=${line##*tour: shot }
        "$BIN/panel-grab" --once "$OUT/$name.png" 2>/dev/null && echo "docs-shots: $OUT/$name.png"
        ;;
      *MISSED*|*FAILED*) echo "docs-shots: $line" >&2 ;;
    esac
  done
