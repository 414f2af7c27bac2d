#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run the demo and
# run the tests. Safe to run again: only missing packages are installed.
#
#   tools/setup.sh           the host build
#   tools/setup.sh --board   also the board build: the ARM cross compiler,
#                            qemu-user and debootstrap, then the board's
#                            sysroot (tools/board/make-sysroot; cached in
#                            ~/.cache/kestra unless KESTRA_BOARD_SYSROOT says)
#
# It also makes the unit's MP3 decoder library, libmpg123 with integer
# synthesis (tools/board/make-mpg123-nofpu, from Debian's source; two
# minutes the first time, then cached): for the host
# (~/.cache/kestra/mpg123-nofpu-host), and with --board for the board too,
# after its sysroot (inside it, under opt/kestra/mpg123-nofpu).
# KESTRA_MPG123_NOFPU=0 leaves it out, for builds configured with another
# decoder (-DKESTRA_MP3_DECODER=mad or mpg123).
set -euo pipefail

board=0
case "${1:-}" in
  --board) board=1 ;;
  '') ;;
  *) echo "setup: unknown argument \"$1\" (only --board)" >&2; exit 2 ;;
esac

PACKAGES=(
  # build
  build-essential cmake pkg-config git
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  libxml2-dev libxml2-utils libasound2-dev libmpg123-dev libmad0-dev libmp3lame-dev libpulse-dev
  libgtest-dev googletest
  # fonts: the panel's face and a Korean family for the start-up listing
  fonts-unifont fonts-nanum fonts-dejavu-core
  # running without a display or a sound card
  xvfb xauth x11-utils pulseaudio pulseaudio-utils libasound2-plugins alsa-utils
  iproute2 procps psmisc tmux
  # media fixtures and audio checks
  sox libsox-fmt-mp3 lame flac vorbis-tools opus-tools id3v2 eyed3 espeak-ng mpg123
  # RTP peers written elsewhere (tests/rtp_peers); PulseAudio's own is above
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good ffmpeg
  # checks of the .deb
  lintian
  # the station picker page
  lighttpd chromium curl
  # the installation tool's timeline picture
  python3-matplotlib
  # benchmark peers
  snapserver snapclient libtag1-dev
  # fuzzing and sanitizers
  clang libclang-rt-14-dev
)

nofpu=${KESTRA_MPG123_NOFPU:-1}
case "$nofpu" in
  0|1) ;;
  *) echo "setup: KESTRA_MPG123_NOFPU must be 0 or 1, got \"$nofpu\"" >&2; exit 2 ;;
esac
if [ "$nofpu" = 1 ]; then
  # fetching and unpacking Debian's source package
  PACKAGES+=(curl patch bzip2 xz-utils)
fi

if [ "$board" = 1 ]; then
  # shellcheck source=tools/board/board-env
  . "$(dirname "${BASH_SOURCE[0]}")/board/board-env"
  PACKAGES+=("g++-$BOARD_TRIPLE" qemu-user-static debootstrap)
fi

missing=()
# Node.js drives the browser test; the machine image may ship its own build.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

if [ "$board" = 1 ]; then
  # debootstrap runs as root; the sysroot's place is the caller's.
  $SUDO env KESTRA_BOARD_ABI="$BOARD_ABI" KESTRA_BOARD_SYSROOT="$BOARD_SYSROOT" \
    ${KESTRA_BOARD_MIRROR:+KESTRA_BOARD_MIRROR="$KESTRA_BOARD_MIRROR"} \
    bash "$(dirname "${BASH_SOURCE[0]}")/board/make-sysroot"
fi

if [ "$nofpu" = 1 ]; then
  bash "$(dirname "${BASH_SOURCE[0]}")/board/make-mpg123-nofpu" --host
  if [ "$board" = 1 ]; then
    # Installed inside the sysroot, which make-sysroot wrote as root; a
    # prefix given for the host's is not the board's.
    $SUDO env -u KESTRA_MPG123_NOFPU_DIR KESTRA_BOARD_ABI="$BOARD_ABI" KESTRA_BOARD_SYSROOT="$BOARD_SYSROOT" \
      ${KESTRA_BOARD_MIRROR:+KESTRA_BOARD_MIRROR="$KESTRA_BOARD_MIRROR"} \
      bash "$(dirname "${BASH_SOURCE[0]}")/board/make-mpg123-nofpu" --board
  fi
fi
