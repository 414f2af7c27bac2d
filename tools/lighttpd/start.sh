#!/usr/bin/env bash
# Serves build/bin/radiopage.cgi with Debian's lighttpd on 127.0.0.1, from a
# temporary folder, for tests and the desktop demo. Never a system service.
#
#   tools/lighttpd/start.sh [--port N] [--dir DIR] [--cgi PATH]
#                           [--shm-key KEY] [--pidfile FILE]
#
# --port     port to listen on (default: a free one, picked at random)
# --dir      working folder (default: a new one under ${TMPDIR:-/tmp})
# --cgi      the CGI program (default: $KESTRA_BIN_DIR or build/bin, radiopage.cgi)
# --shm-key  command-block key handed to the CGI as RADIOPAGE_SHM_KEY
#            (default: the unit's 5678)
# --pidfile  start in the background and write the server's pid there;
#            without it the server runs in the foreground until stopped.
#
# Prints the page's address on stdout and writes the port to DIR/port.
# Stop a background server with: kill "$(cat FILE)"
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
port="" dir="" cgi="" shm_key="" pidfile=""

die() { echo "lighttpd/start.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --port) port="${2:?--port needs a value}"; shift 2 ;;
    --dir) dir="${2:?--dir needs a value}"; shift 2 ;;
    --cgi) cgi="${2:?--cgi needs a value}"; shift 2 ;;
    --shm-key) shm_key="${2:?--shm-key needs a value}"; shift 2 ;;
    --pidfile) pidfile="${2:?--pidfile needs a value}"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed -e '$d' -e 's/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument \"$1\"" ;;
  esac
done

command -v lighttpd >/dev/null 2>&1 || PATH="$PATH:/usr/sbin"
command -v lighttpd >/dev/null 2>&1 || die "lighttpd is not installed (run tools/setup.sh)"
[ -n "$cgi" ] || cgi="${KESTRA_BIN_DIR:-$repo/build/bin}/radiopage.cgi"
[ -x "$cgi" ] || die "no CGI program at $cgi (build the radiopage target first)"
case "$shm_key" in
  ''|[0-9]*) ;;
  *) die "--shm-key must be a number, got \"$shm_key\"" ;;
esac
case "$port" in
  ''|[0-9]*) ;;
  *) die "--port must be a number, got \"$port\"" ;;
esac
[ -n "$dir" ] || dir="$(mktemp -d "${TMPDIR:-/tmp}/radiopage-www.XXXXXX")"
mkdir -p "$dir/www"
dir="$(cd "$dir" && pwd)"

cp "$cgi" "$dir/www/radiopage.cgi"
# The page shows /kestra_logo.gif, which the unit's web root holds too.
cp "$repo/unit/www/kestra_logo.gif" "$dir/www/kestra_logo.gif"

# Ports are taken from 20000-31999, below the kernel's range for outgoing
# connections, which could otherwise claim one before the server listens.
port_busy() { [ -n "$(ss -Htan "sport = :$1" 2>/dev/null)" ]; }

write_conf() {
  sed -e "s|@DOCROOT@|$dir/www|" -e "s|@DIR@|$dir|g" -e "s|@PORT@|$1|" -e "s|@SHM_KEY@|$shm_key|" \
    "$here/lighttpd.conf.in" >"$dir/lighttpd.conf"
  lighttpd -tt -f "$dir/lighttpd.conf" >/dev/null || die "lighttpd rejects $dir/lighttpd.conf"
}

announce() {
  echo "$1" >"$dir/port"
  echo "http://127.0.0.1:$1/radiopage.cgi"
}

if [ -z "$pidfile" ]; then
  if [ -z "$port" ]; then
    for _ in $(seq 20); do
      port=$((20000 + RANDOM % 12000))
      port_busy "$port" || break
    done
  fi
  write_conf "$port"
  announce "$port"
  exec lighttpd -D -f "$dir/lighttpd.conf"
fi

# Background: pick and retry, since another process may take the port first.
tries=1
[ -n "$port" ] || tries=20
for _ in $(seq "$tries"); do
  p="${port:-$((20000 + RANDOM % 12000))}"
  port_busy "$p" && continue
  write_conf "$p"
  if lighttpd -f "$dir/lighttpd.conf" 2>>"$dir/error.log"; then
    for _ in $(seq 50); do [ -s "$dir/lighttpd.pid" ] && break; sleep 0.1; done
    [ -s "$dir/lighttpd.pid" ] || die "lighttpd started but wrote no pid file; see $dir/error.log"
    cp "$dir/lighttpd.pid" "$pidfile"
    announce "$p"
    exit 0
  fi
done
die "could not start lighttpd on ${port:-any free port}; see $dir/error.log"
