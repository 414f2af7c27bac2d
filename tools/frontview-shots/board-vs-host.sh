#!/usr/bin/env bash
# The panel's scenes rendered by the board build under emulation and by the
# host build, compared pixel for pixel. A picture may differ by one step of
# one channel in up to 5 % of its pixels: Qt's raster engine blends glyphs
# and scales pictures with SSE2 code on x86-64 (always on there) and with its
# plain C code on the ARM9, and the two round a few pixels differently. Any
# other difference (a text cut elsewhere, a screen in another state) fails.
#   KESTRA_BIN_DIR       the board build's programs (started under emulation)
#   KESTRA_HOST_BIN_DIR  a host build's programs; without it the test is skipped
set -euo pipefail
if [ -z "${KESTRA_HOST_BIN_DIR:-}" ] || [ ! -x "$KESTRA_HOST_BIN_DIR/frontview-shots" ]; then
  echo "no host build to compare with (configure with -DKESTRA_HOST_BIN_DIR=<host build>/bin): skipped"
  exit 77
fi
tmp=$(mktemp -d /tmp/frontview-shots.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen
"$KESTRA_BIN_DIR/frontview-shots" "$tmp/board" >/dev/null
"$KESTRA_HOST_BIN_DIR/frontview-shots" "$tmp/host" >/dev/null
"$KESTRA_HOST_BIN_DIR/frontview-shots" --compare "$tmp/host" "$tmp/board" 1 5
