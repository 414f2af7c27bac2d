#!/usr/bin/env bash
# CPU time of streamrx playing a 128 kbit/s MP3 served by streamtx, next to
# mpg123 playing the same file fed through a TCP socket, both at the same time
# on one PulseAudio null sink (ALSA "default").
#
#   bench/streamrx_mp3_cpu.sh [BUILD_DIR] [SECONDS]
#
# STREAMTX_ARGS adds streamtx options, e.g. the server's ALSA timing, slot
# size and frames per chunk:
#   STREAMTX_ARGS="--buffer-time 500000 --period-time 50000 --slot-size 27648 --frames-per-chunk 3"
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
seconds=${2:-60}
bin=$build/bin
sink=$here/tests/support/null-sink.sh
work=$(mktemp -d /tmp/mp3cpu.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$sink" stop "$work/sink" || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Music-like load for the decoder: noise under two tones.
sox -n -r 44100 -c 2 -b 16 "$work/music.wav" synth "$seconds" pinknoise synth "$seconds" sine mix 440 \
  synth "$seconds" sine mix 1250 vol 0.4
lame --quiet --cbr -b 128 "$work/music.wav" "$work/music.mp3"

root=$work/root
mkdir -p "$root/opt/kestra/conf" "$root/sys/class/net/eth0" "$root/tmp"
echo "02:00:00:00:00:01" > "$root/sys/class/net/eth0/address"
echo '<config><hostname>bench</hostname></config>' > "$root/opt/kestra/conf/network.xml"
txport=$(free_port)
cat > "$root/opt/kestra/conf/audio.xml" <<EOF
<?xml version="1.0"?>
<config><client><log><level>error</level></log><protocol>tcp</protocol><type>unicast</type>
<server_cnt>1</server_cnt><ip>127.0.0.1</ip><port>$txport</port>
<buf_size>1</buf_size><buf_rate>1</buf_rate><buf_rate_ms>0</buf_rate_ms>
<volume><enable>yes</enable><value>100</value></volume>
<ext_port><ext_id>$(free_port)</ext_id><gateway>0</gateway><monitor>0</monitor></ext_port>
</client></config>
EOF

mkdir -p "$work/sink"
eval "$("$sink" start "$work/sink")"

"$bin/streamtx" --mp3 "$work/music.mp3" -p "$txport" --clients 1 ${STREAMTX_ARGS:-} 2> "$work/streamtx.log" &
pids+=($!)

# mpg123 reads the file from a socket, as streamrx does.
feedport=$(free_port)
python3 - "$work/music.mp3" "$feedport" <<'EOF' &
import socket, sys
data = open(sys.argv[1], 'rb').read()
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[2]))); s.listen(1)
c, _ = s.accept(); c.sendall(data); c.close()
EOF
pids+=($!)
# Both servers listening, without taking the feeder's one connection.
wait_listen() {
  for _ in $(seq 1 200); do
    ss -Htln "sport = :$1" | grep -q . && return 0
    sleep 0.05
  done
  echo "$2 did not listen on port $1 within 10 s" >&2
  exit 1
}
wait_listen "$txport" streamtx
wait_listen "$feedport" "the feeder for mpg123"

TERM=dumb UNIT_ROOT=$root STREAMRX_REBOOT_CMD=true STREAMRX_STATUS_PORT=$(free_port) \
  /usr/bin/time -f "%U %S %e" -o "$work/streamrx.time" \
  "$bin/streamrx" -f "$root/opt/kestra/conf/audio.xml" 2> "$work/streamrx.log" &
rx=$!
/usr/bin/time -f "%U %S %e" -o "$work/mpg123.time" \
  bash -c "exec mpg123 -q -o alsa - < /dev/tcp/127.0.0.1/$feedport" 2> "$work/mpg123.log" &
mp=$!
# Both must have played to the end: streamrx ends in order (status 0) when
# its server has served the file and gone, mpg123 (status 0) at the end of
# its input.
rx_status=0
mp_status=0
wait "$rx" || rx_status=$?
wait "$mp" || mp_status=$?
failed=0
for player in streamrx:$rx_status mpg123:$mp_status; do
  name=${player%%:*}
  status=${player##*:}
  if [ "$status" -ne 0 ]; then
    echo "$name ended with status $status; its log ends:" >&2
    tail -n 15 "$work/$name.log" >&2
    failed=1
  fi
done
# An orderly end is also what streamrx does when it never got the stream.
if ! grep -q "end of file" "$work/streamtx.log"; then
  echo "streamtx did not serve the whole file to streamrx; its log ends:" >&2
  tail -n 15 "$work/streamtx.log" >&2
  failed=1
fi
[ "$failed" -eq 0 ] || { echo "no figures: a player failed" >&2; exit 1; }

report() {
  read -r user sys wall < "$2"
  awk -v n="$1" -v u="$user" -v s="$sys" -v w="$wall" \
    'BEGIN { printf "%-9s user %6.2f s  sys %6.2f s  total %6.2f s  wall %6.2f s  (%.2f%% of one core)\n", n, u, s, u + s, w, 100 * (u + s) / w }'
}
echo "128 kbit/s MP3, ${seconds} s, both on one null sink at once:"
report streamrx "$work/streamrx.time"
report mpg123 "$work/mpg123.time"
