#!/usr/bin/env bash
# Checks of the unit's file tree, shared by the install and package tests.
# Sourced; the caller sets:
#   BUILD_DIR       the build folder
#   BOARD_ABI       armel or armhf on the board build, empty on the host's
#   SYSROOT         the board's sysroot (board build only)
#   LAUNCHER        what starts a program of this build (the emulation
#                   launcher on the board build, nothing on the host's)

BOARD_ABI=${BOARD_ABI:-} SYSROOT=${SYSROOT:-} LAUNCHER=${LAUNCHER:-}

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

# The tree, file by file, that the unit gets.
EXPECTED_TREE=(
  opt/kestra/bin/frontview
  opt/kestra/bin/streamrx
  opt/kestra/conf/aoe_conn.xml
  opt/kestra/conf/audio.xml
  opt/kestra/conf/lang.xml
  opt/kestra/conf/lang_stat.xml
  opt/kestra/conf/network.xml
  opt/kestra/conf/radio.xml
  opt/kestra/conf/user_channels.xml
  opt/kestra/conf/version.xml
  opt/kestra/www/kestra_logo.gif
  opt/kestra/www/radiopage.cgi
  usr/share/doc/kestra-unit/changelog.gz
  usr/share/doc/kestra-unit/copyright
  usr/share/lintian/overrides/kestra-unit
)
PROGRAMS=(opt/kestra/bin/frontview opt/kestra/bin/streamrx opt/kestra/www/radiopage.cgi)

# check_tree ROOT: exactly the expected files, programs executable and built
# for the target, configuration well-formed.
check_tree() {
  local root=$1 got want f
  got=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
  want=$(printf '%s\n' "${EXPECTED_TREE[@]}" | sort)
  [ "$got" = "$want" ] || fail "the tree under $root differs from the unit's:
$(diff <(echo "$want") <(echo "$got") | sed -n 's/^[<>]/  &/p')"
  for f in "${PROGRAMS[@]}"; do
    [ -x "$root/$f" ] || fail "$f is not executable"
    check_machine "$root/$f"
  done
  for f in "$root"/opt/kestra/conf/*.xml; do
    xmllint --noout "$f" || fail "$f is not well-formed XML"
  done
  note "tree: ${#EXPECTED_TREE[@]} files as the unit has them"
}

# check_machine ELF: the target's machine and ABI.
check_machine() {
  local elf=$1 header
  header=$(readelf -h "$elf") || fail "$elf is not an ELF file"
  if [ -z "$BOARD_ABI" ]; then
    local host
    host=$(readelf -h /bin/sh | sed -n 's/^ *Machine: *//p')
    grep -q "Machine: *$host\$" <<<"$header" || fail "$elf is not built for this host ($host)"
    return
  fi
  grep -q 'Machine: *ARM$' <<<"$header" || fail "$elf is not an ARM program"
  local attrs
  attrs=$(readelf -A "$elf")
  case "$BOARD_ABI" in
    armel)
      grep -q 'soft-float ABI' <<<"$header" || fail "$elf does not use the soft-float ABI"
      grep -q 'Tag_CPU_arch: v5TE' <<<"$attrs" || fail "$elf is not built for ARMv5TE: $(grep Tag_CPU_arch <<<"$attrs")"
      ! grep -q 'Tag_FP_arch' <<<"$attrs" || fail "$elf uses floating-point instructions the unit's core lacks"
      ;;
    armhf)
      grep -q 'hard-float ABI' <<<"$header" || fail "$elf does not use the hard-float ABI"
      ;;
  esac
}

# package_of ROOT FILE: the Debian package that holds a library file.
package_of() {
  local root=$1 file=$2 alt
  # Debian 12 ships some libraries under /lib, reached through /usr/lib too.
  case "$file" in
    /usr/lib/*) alt=${file#/usr} ;;
    /lib/*) alt=/usr$file ;;
  esac
  if [ -n "$BOARD_ABI" ]; then
    awk -F '\t' -v a="$file" -v b="$alt" '$2 == a || $2 == b { print $1; exit }' "$root/.kestra-libraries"
  else
    { dpkg -S "$file" 2>/dev/null || dpkg -S "$alt" 2>/dev/null; } | head -n1 | sed 's/[:,].*//'
  fi
}

# library_file ROOT SONAME: where the dynamic loader finds it.
library_file() {
  local root=$1 name=$2 triple=$3 d
  for d in /lib/$triple /usr/lib/$triple /lib /usr/lib; do
    if [ -e "$root$d/$name" ]; then
      echo "$d/$name"
      return
    fi
  done
}

# check_depends ROOT DEPENDS_FILE: every library the programs load comes
# from a package the package declares.
check_depends() {
  local tree=$1 depends_file=$2 root triple declared f lib file pkg missing=()
  if [ -n "$BOARD_ABI" ]; then
    root=$SYSROOT
    case "$BOARD_ABI" in armel) triple=arm-linux-gnueabi ;; armhf) triple=arm-linux-gnueabihf ;; esac
  else
    root=""
    triple=$(gcc -print-multiarch 2>/dev/null || true)
  fi
  declared=$(tr '|,' '\n\n' <"$depends_file" | sed 's/^ *//; s/[ (].*//' | sort -u)
  for f in "${PROGRAMS[@]}"; do
    for lib in $(readelf -d "$tree/$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      file=$(library_file "$root" "$lib" "$triple")
      [ -n "$file" ] || fail "$f needs $lib, which is nowhere in ${root:-/}"
      pkg=$(package_of "$root" "$file")
      [ -n "$pkg" ] || fail "no package of ${root:-/} holds $file ($lib, needed by $f)"
      grep -qx "$pkg" <<<"$declared" || missing+=("$pkg (for $lib, needed by $f)")
    done
  done
  [ ${#missing[@]} -eq 0 ] || fail "the package does not declare: $(printf '\n  %s' "${missing[@]}")"
  note "every library the programs load is covered by the declared dependencies"
}
