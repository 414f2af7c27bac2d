#!/usr/bin/env bash
# Browser test of the station picker: installs playwright-core from npm into
# this folder when it is missing (it drives Debian's /usr/bin/chromium; no
# browser is ever downloaded), then runs picker.test.mjs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

[ -x /usr/bin/chromium ] || { echo "radiopage browser test: /usr/bin/chromium is missing (run tools/setup.sh)" >&2; exit 1; }
command -v node >/dev/null || { echo "radiopage browser test: node is missing (run tools/setup.sh)" >&2; exit 1; }

export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [ ! -f node_modules/playwright-core/package.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  # Serialise installs: two build trees may run this test at once.
  exec 9>"$here/.npm-install.lock"
  flock 9
  if [ ! -f node_modules/playwright-core/package.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
  flock -u 9
fi

exec node "$here/picker.test.mjs"
