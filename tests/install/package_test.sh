#!/usr/bin/env bash
# CPack's packages of the unit's tree, checked, then the programs run from
# the .deb as the unit would run them (on the board build under emulation of
# its processor): radiopage.cgi prints its page, frontview answers the
# supervisor's mode request, and streamrx plays a PCM and an MP3 stream from
# streamtx through a null sink, with the configuration the package ships.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/install/unit-tree.sh
. "$here/unit-tree.sh"
scale=${KESTRA_TIME_SCALE:-1}

tmp=$(mktemp -d /tmp/unit-package.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ ! -d "$tmp/sink" ] || bash "$KESTRA_SOURCE_DIR/tests/support/null-sink.sh" stop "$tmp/sink"
  [ -z "${shm_key:-}" ] || ipcrm -M "$shm_key" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# ---- the packages ------------------------------------------------------------
cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -n 5 "$tmp/cpack.log")"
arch=${BOARD_ABI:-$(dpkg --print-architecture)}
deb=$(ls "$tmp"/pkg/kestra-unit_*_"$arch".deb 2>/dev/null) || fail "no .deb for $arch in $(ls "$tmp/pkg")"
tgz=$(ls "$tmp"/pkg/kestra-unit_*_"$arch".tar.gz 2>/dev/null) || fail "no .tar.gz for $arch in $(ls "$tmp/pkg")"

[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "the .deb is for $(dpkg-deb -f "$deb" Architecture), not $arch"
[ "$(dpkg-deb -f "$deb" Depends)" = "$(cat "$BUILD_DIR/unit/depends.txt")" ] ||
  fail "the .deb depends on \"$(dpkg-deb -f "$deb" Depends)\", not what the build declares"
dpkg-deb -e "$deb" "$tmp/control"
want_conffiles=$(printf '/%s\n' "${EXPECTED_TREE[@]}" | grep '^/opt/kestra/conf/' | grep -v version.xml)
[ "$(sort "$tmp/control/conffiles")" = "$(sort <<<"$want_conffiles")" ] ||
  fail "the .deb's conffiles are not the shipped configuration: $(cat "$tmp/control/conffiles")"
deb_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort)
tgz_files=$(tar -tzf "$tgz" | grep -v '/$' | sed 's|^\./||' | sort)
[ "$deb_files" = "$tgz_files" ] || fail "the .tar.gz and the .deb hold different trees"

unit=$tmp/unit
dpkg-deb -x "$deb" "$unit"
check_tree "$unit"
for f in "${PROGRAMS[@]}"; do
  ! readelf -S "$unit/$f" | grep -q '\.symtab' || fail "$f is not stripped"
done
note "packages: $(basename "$deb"), $(basename "$tgz")"

# ---- the programs, run from the package ---------------------------------------
run() { ${LAUNCHER:+"$LAUNCHER"} "$@"; }
# In the background, the program itself (the launcher execs the emulator):
# $! is then what must be killed, not a subshell that would leave it behind.
run_bg() { (exec ${LAUNCHER:+"$LAUNCHER"} "$@") & }

free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 12000))
    [ -n "$(ss -Htan "sport = :$p" 2>/dev/null)" ] || { echo "$p"; return; }
  done
  fail "no free port found"
}

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local limit=$(($1 * scale * 10))
  shift
  for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The station picker's page.
shm_key=$((0x4b000000 + RANDOM))
page=$(QUERY_STRING='cat_index=3' RADIOPAGE_SHM_KEY=$shm_key run "$unit/opt/kestra/www/radiopage.cgi") ||
  fail "radiopage.cgi failed"
[ "$(head -n1 <<<"$page")" = "Content-Type: text/html;charset=utf-8" ] || fail "radiopage.cgi printed no CGI header"
grep -q '<option value="3" selected="true">' <<<"$page" || fail "radiopage.cgi did not show category 3"
[[ "$page" == *"</html>" ]] || fail "radiopage.cgi's page does not end with </html>"
note "radiopage.cgi printed its page"

# The panel answers the supervisor's mode request (0 before any screen).
port=$(free_port)
QT_QPA_PLATFORM=offscreen UNIT_ROOT=$unit FRONTVIEW_PORT=$port run_bg "$unit/opt/kestra/bin/frontview" \
  >"$tmp/frontview.log" 2>&1
pids+=($!)
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
wait_for 20 port_open || fail "frontview did not listen on $port: $(tail -n 5 "$tmp/frontview.log")"
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '\x0d\x00\x01\x00\x08' >&3
answer=$(timeout $((10 * scale)) head -c 5 <&3 | od -An -tx1 | tr -d ' \n') || true
exec 3>&-
[ "$answer" = 0d00010000 ] || fail "frontview answered the mode request with \"$answer\", not 0d00010000"
note "frontview answered the mode request"

# The stream player, through a private null sink.
eval "$(bash "$KESTRA_SOURCE_DIR/tests/support/null-sink.sh" start "$tmp/sink")"
mkdir -p "$unit/tmp" "$unit/sys/class/net/lo"
echo 02:00:00:4b:53:99 >"$unit/sys/class/net/lo/address"
sox -q -n -r 48000 -c 2 -b 16 -e signed-integer "$tmp/tone.wav" synth 4 sine 440 vol 0.5
bash "$KESTRA_SOURCE_DIR/tests/mp3dec/make_tone_mp3.sh" "$tmp/tone.mp3" 44100 2 440 4 128

# play KIND OPTION FILE: serves FILE with streamtx, plays it, checks the sink.
play() {
  local kind=$1 option=$2 file=$3 tx rx rec rms
  rm -f "$tmp/tx.port" "$unit/tmp/sampleRate"
  "$KESTRA_BIN_DIR/streamtx" "$option" "$file" -p 0 --port-file "$tmp/tx.port" --loop >"$tmp/tx-$kind.log" 2>&1 &
  tx=$!
  pids+=("$tx")
  wait_for 20 test -s "$tmp/tx.port" || fail "streamtx did not start: $(tail -n 5 "$tmp/tx-$kind.log")"
  sed -e "s|<ip>[^<]*</ip>|<ip>127.0.0.1</ip>|" -e "s|<port>[^<]*</port>|<port>$(cat "$tmp/tx.port")</port>|" \
    "$unit/opt/kestra/conf/audio.xml" >"$tmp/audio.xml"
  UNIT_ROOT=$unit UNIT_NET_IF=lo STREAMRX_STATUS_PORT=$(free_port) STREAMRX_REBOOT_CMD=true TERM=dumb \
    run_bg "$unit/opt/kestra/bin/streamrx" -f "$tmp/audio.xml" >"$tmp/rx-$kind.log" 2>&1
  rx=$!
  pids+=("$rx")
  wait_for 30 test -s "$unit/tmp/sampleRate" ||
    fail "streamrx did not take the $kind stream: $(tail -n 5 "$tmp/rx-$kind.log")"
  sleep 1
  rec=$tmp/rec-$kind.raw
  bash "$KESTRA_SOURCE_DIR/tests/support/null-sink.sh" record "$tmp/sink" "$rec" &
  local recorder=$!
  sleep $((2 * scale))
  kill "$recorder"
  wait "$recorder" 2>/dev/null || true
  kill "$rx" "$tx"
  wait "$rx" "$tx" 2>/dev/null || true
  rms=$(sox -t raw -r 48000 -e signed -b 16 -c 2 "$rec" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
  awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.1) }' ||
    fail "the $kind stream was not heard: RMS ${rms:-none} in the sink; $(tail -n 3 "$tmp/rx-$kind.log")"
  note "streamrx played the $kind stream from streamtx (RMS $rms in the sink)"
}
play PCM -w "$tmp/tone.wav"
play MP3 --mp3 "$tmp/tone.mp3"
