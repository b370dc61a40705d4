#!/usr/bin/env bash
# The page: type check and build, unit tests (Vitest), then browser tests of the built page
# (playwright-core driving Debian's chromium; screenshots land in app/web/test-results).
set -euo pipefail
cd "$(dirname "$0")/../../app/web"
npm run build
node scripts/stored-sizes.mjs
npx vitest run
npx vitest run --config vitest.e2e.config.ts
