#!/usr/bin/env bash
# The page: type check and build (skipped when the app's build already built these inputs), unit tests
# (Vitest), then browser tests of the built page (playwright-core driving Debian's chromium; screenshots
# land in app/web/test-results).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
cd app/web
npm run --silent build
node scripts/stored-sizes.mjs
node_modules/.bin/vitest run
# Chromium's profile, crash reports and other files stay in a temporary home, not in the account's.
browser_home=$(mktemp -d)
trap 'rm -rf "$browser_home"' EXIT
HOME=$browser_home XDG_CONFIG_HOME=$browser_home/.config XDG_CACHE_HOME=$browser_home/.cache TMPDIR=$browser_home \
  node_modules/.bin/vitest run --config vitest.e2e.config.ts
