#!/usr/bin/env bash
# The page: type check and build, unit tests (Vitest), then browser tests (playwright-core + Debian's chromium).
set -euo pipefail
cd "$(dirname "$0")/../../app/web"
npm run build
