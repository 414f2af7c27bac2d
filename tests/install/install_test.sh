#!/usr/bin/env bash
# `cmake --install` with DESTDIR into a temporary root, then one check:
#   install_test.sh tree      the unit's tree, programs built for the target
#   install_test.sh depends   every library the programs load is declared
#                             by the package
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/install/unit-tree.sh
. "$here/unit-tree.sh"

what=${1:-}
case "$what" in tree|depends) ;; *) fail "usage: install_test.sh tree|depends" ;; esac
if [ "$what" = depends ] && [ -n "$BOARD_ABI" ] && [ ! -f "$SYSROOT/.kestra-libraries" ]; then
  note "the sysroot $SYSROOT has no library index (tools/board/make-sysroot makes one): skipped"
  exit 77
fi

tmp=$(mktemp -d /tmp/unit-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
DESTDIR=$tmp/root cmake --install "$BUILD_DIR" --prefix / >"$tmp/install.log" 2>&1 ||
  fail "cmake --install failed: $(tail -n 5 "$tmp/install.log")"
# DESTDIR is honoured: the files went into the staging root.
grep -q "Installing: $tmp/root/opt/kestra/bin/streamrx" "$tmp/install.log" ||
  fail "cmake --install did not install into DESTDIR: $(head -n 3 "$tmp/install.log")"

case "$what" in
  tree) check_tree "$tmp/root" ;;
  depends) check_depends "$tmp/root" "$BUILD_DIR/unit/depends.txt" ;;
esac
