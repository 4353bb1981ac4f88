#!/usr/bin/env bash
# Browser tests of the setup page: Debian's Chromium (/usr/bin/chromium) driven by playwright-core.
set -euo pipefail
cd "$(dirname "$0")"

if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund
else
  npm install --no-audit --no-fund
fi

node --test ./*.test.js
