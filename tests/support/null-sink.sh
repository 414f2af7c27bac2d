#!/usr/bin/env bash
# Sound without a sound card: a private PulseAudio daemon with one null sink,
# ALSA's "default" pointed at it, and its monitor recorded with parec.
#
#   null-sink.sh start DIR          start a daemon whose files live in DIR
#   null-sink.sh env DIR            print the exports that route ALSA to it
#   null-sink.sh record DIR FILE    record the sink (s16le, 48000 Hz, 2 ch) to FILE until killed
#   null-sink.sh stop DIR           stop the daemon
#   null-sink.sh run CMD [ARG...]   run one command with a fresh sink, then clean up
#
# The sink runs at 48000 Hz stereo and is paced like a real card.
set -euo pipefail

SINK=kestra_null
RATE=48000

die() { echo "null-sink: $*" >&2; exit 1; }

print_env() {
  local dir=$1
  echo "export PULSE_SERVER=unix:$dir/native"
  echo "export ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$dir/asound.conf"
  echo "export PULSE_SINK=$SINK"
}

start() {
  local dir=$1
  mkdir -p "$dir/runtime" "$dir/home"
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' > "$dir/asound.conf"
  # The daemon's own home and runtime folders keep it away from any user's.
  # No shared memory: with many clients coming and going, the daemon's memfd
  # block import aborts it now and then; copying costs little at these rates.
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
      --log-target=file:"$dir/pulse.log" \
      -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
      -L "module-null-sink sink_name=$SINK rate=$RATE channels=2" </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/pulse.pid"
  for _ in $(seq 1 100); do
    if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
      PULSE_SERVER="unix:$dir/native" pactl set-default-sink "$SINK"
      # An idle null sink sleeps for its longest latency (about 2 s), so a
      # new stream would wait that long for its first period. A real card is
      # clocked all the time; a low-latency listener keeps this sink so too.
      PULSE_SERVER="unix:$dir/native" parec -d "$SINK.monitor" --raw --latency-msec=10 \
        </dev/null >/dev/null 2>&1 &
      echo $! > "$dir/clock.pid"
      for _ in $(seq 1 100); do
        if PULSE_SERVER="unix:$dir/native" pactl list short source-outputs 2>/dev/null | grep -q .; then
          sleep 0.5  # the sink settles on the short latency
          return 0
        fi
        sleep 0.02
      done
      die "the sink's clock stream did not connect; see $dir/pulse.log"
    fi
    kill -0 "$(cat "$dir/pulse.pid")" 2>/dev/null || die "pulseaudio exited at start-up; see $dir/pulse.log"
    sleep 0.05
  done
  die "pulseaudio did not answer within 5 s; see $dir/pulse.log"
}

stop() {
  local dir=$1
  if [ -f "$dir/clock.pid" ]; then
    kill "$(cat "$dir/clock.pid")" 2>/dev/null || true
    rm -f "$dir/clock.pid"
  fi
  [ -f "$dir/pulse.pid" ] || return 0
  local pid
  pid=$(cat "$dir/pulse.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$dir/pulse.pid"
}

record() {
  local dir=$1 file=$2
  exec env PULSE_SERVER="unix:$dir/native" parec -d "$SINK.monitor" --raw \
    --format=s16le --rate=$RATE --channels=2 --latency-msec=20 "$file"
}

case "${1:-}" in
  start) [ $# -eq 2 ] || die "usage: start DIR"; start "$2"; print_env "$2" ;;
  env) [ $# -eq 2 ] || die "usage: env DIR"; print_env "$2" ;;
  record) [ $# -eq 3 ] || die "usage: record DIR FILE"; record "$2" "$3" ;;
  stop) [ $# -eq 2 ] || die "usage: stop DIR"; stop "$2" ;;
  run)
    shift
    [ $# -ge 1 ] || die "usage: run CMD [ARG...]"
    dir=$(mktemp -d /tmp/null-sink.XXXXXX)
    trap 'stop "$dir"; rm -rf "$dir"' EXIT
    start "$dir" >/dev/null
    eval "$(print_env "$dir")"
    "$@"
    ;;
  *) die "usage: null-sink.sh start|env|record|stop DIR ... | run CMD" ;;
esac
