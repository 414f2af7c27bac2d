#!/usr/bin/env bash
# CPU time of streamrx playing 48 kHz stereo PCM from streamtx, side by side
# with aplay playing the same audio fed through a TCP socket, both on one
# private null sink for the same wall-clock span.
#   [VOLUME=percent] measure_cpu.sh [BIN_DIR] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../../build/bin}
span=${2:-20}
work=$(mktemp -d /tmp/streamrx-cpu.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$here/../support/null-sink.sh" stop "$work/sink" || true
  rm -rf "$work"
}
trap cleanup EXIT

eval "$("$here/../support/null-sink.sh" start "$work/sink")"
sox -q -n -r 48000 -c 2 -b 16 -e signed-integer "$work/tone.wav" synth $((span + 10)) sine 440 vol 0.5

# unit root for streamrx
root=$work/root
mkdir -p "$root/opt/kestra/conf" "$root/tmp" "$root/sys/class/net/eth0"
echo "00:11:22:33:44:55" > "$root/sys/class/net/eth0/address"
echo '<config><hostname>bench</hostname></config>' > "$root/opt/kestra/conf/network.xml"
# The server's play information sets the device's buffer and period times;
# aplay runs once with its own defaults and once with the same times.
buffer_us=${BUFFER_US:-200000}
period_us=${PERIOD_US:-20000}
"$bin/streamtx" -w "$work/tone.wav" -p 0 --port-file "$work/port" --burst-ms 1000 \
  --buffer-time "$buffer_us" --period-time "$period_us" 2>"$work/tx.log" &
pids+=($!)
tx=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
cat > "$root/opt/kestra/conf/audio.xml" <<XML
<config><client><log><level>error</level></log><protocol>tcp</protocol><type>unicast</type>
<server_cnt>1</server_cnt><ip>127.0.0.1</ip><port>$(cat "$work/port")</port>
<buf_size>1</buf_size><buf_rate>0</buf_rate><buf_rate_ms>500</buf_rate_ms>
<volume><enable>yes</enable><value>${VOLUME:-100}</value></volume></client></config>
XML

# aplay reads the WAV from a socket; the sender is a plain TCP writer.
serve_wav() {
  python3 - "$work/tone.wav" "$1" <<'PY' &
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
open(sys.argv[2], "w").write(str(s.getsockname()[1]))
c, _ = s.accept()
with open(sys.argv[1], "rb") as f:
    c.sendall(f.read())
c.close()
PY
  pids+=($!)
  for _ in $(seq 1 100); do [ -s "$1" ] && break; sleep 0.05; done
}
serve_wav "$work/aplay.port"
serve_wav "$work/aplay2.port"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

UNIT_ROOT=$root STREAMRX_REBOOT_CMD=true STREAMRX_STATUS_PORT=1 "$bin/streamrx" 2>"$work/rx.log" >/dev/null &
rx=$!; pids+=($rx)
bash -c "exec aplay -q -t wav < /dev/tcp/127.0.0.1/$(cat "$work/aplay.port") 2>/dev/null" &
ap=$!; pids+=($ap)
bash -c "exec aplay -q -t wav -B $buffer_us -F $period_us < /dev/tcp/127.0.0.1/$(cat "$work/aplay2.port") 2>/dev/null" &
ap2=$!; pids+=($ap2)

sleep 2  # both past start-up and pre-roll
rx0=$(ticks $rx); ap0=$(ticks $ap); bp0=$(ticks $ap2); tx0=$(ticks $tx)
sleep "$span"
rx1=$(ticks $rx); ap1=$(ticks $ap); bp1=$(ticks $ap2); tx1=$(ticks $tx)
awk -v r=$((rx1 - rx0)) -v a=$((ap1 - ap0)) -v b=$((bp1 - bp0)) -v bt="$buffer_us" -v pt="$period_us" -v t=$((tx1 - tx0)) -v hz="$hz" -v s="$span" 'BEGIN {
  printf "over %d s of 48000 Hz stereo playback on the null sink:\n", s
  printf "  streamrx  %6.2f s CPU  (%5.2f %%)\n", r / hz, 100 * r / hz / s
  printf "  streamrx buffer/period %d/%d us (from the play information)\n", bt, pt
  printf "  aplay     %6.2f s CPU  (%5.2f %%)  (its default buffer and period)\n", a / hz, 100 * a / hz / s
  printf "  aplay     %6.2f s CPU  (%5.2f %%)  (-B %d -F %d, as streamrx)\n", b / hz, 100 * b / hz / s, bt, pt
  printf "  streamtx  %6.2f s CPU  (%5.2f %%)  (server side, for reference)\n", t / hz, 100 * t / hz / s
  if (a > 0) printf "  ratio streamrx/aplay(default) = %.2f\n", r / a
  if (b > 0) printf "  ratio streamrx/aplay(same buffer and period) = %.2f\n", r / b
}'
