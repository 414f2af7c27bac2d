#!/usr/bin/env bash
# The .deb as Debian's checker sees it: lintian (on the host, for the board's
# .deb too) reports no error, and the copyright file carries the terms of
# LICENSE. The package is made in a temporary folder, as the package test does.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/install/unit-tree.sh
. "$here/unit-tree.sh"

if ! command -v lintian >/dev/null 2>&1; then
  note "lintian is not installed (tools/setup.sh installs it): skipped"
  exit 77
fi

tmp=$(mktemp -d /tmp/unit-lintian.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -n 5 "$tmp/cpack.log")"
arch=${BOARD_ABI:-$(dpkg --print-architecture)}
deb=$(ls "$tmp"/pkg/kestra-unit_*_"$arch".deb 2>/dev/null) || fail "no .deb for $arch in $(ls "$tmp/pkg")"

# lintian's own status mixes its failures with the package's: judged apart.
rc=0
lintian --fail-on none --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 || rc=$?
echo "-- lintian $(basename "$deb"):"
sed 's/^/   /' "$tmp/lintian.log"
[ "$rc" -eq 0 ] || fail "lintian itself failed (status $rc)"
! grep -q '^E: ' "$tmp/lintian.log" || fail "lintian reports errors in $(basename "$deb"): $(grep -c '^E: ' "$tmp/lintian.log") E: line(s) above"

# The Files: * paragraph's licence is LICENSE's text, line for line.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/kestra-unit/copyright >"$tmp/copyright" ||
  fail "the .deb has no /usr/share/doc/kestra-unit/copyright"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$tmp/copyright" ||
  fail "the copyright file is not in the machine-readable format: $(head -n 1 "$tmp/copyright")"
awk '/^Files: \*$/ { f = 1 } f && /^License: Expat$/ { t = 1; next } t && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next } t { exit }' \
  "$tmp/copyright" >"$tmp/terms.deb"
sed '1,/^Copyright (c) 2026 Kestra$/d' "$KESTRA_SOURCE_DIR/LICENSE" | sed '/./,$!d' >"$tmp/terms.src"
[ -s "$tmp/terms.deb" ] && cmp -s "$tmp/terms.deb" "$tmp/terms.src" ||
  fail "the copyright file's Expat licence is not LICENSE's text:
$(diff "$tmp/terms.src" "$tmp/terms.deb" | head -n 10)"
note "no lintian error; the copyright file carries LICENSE's terms"
