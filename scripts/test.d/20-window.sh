#!/usr/bin/env bash
# The normal build (the app, with its page), the application context's tests, and the real window under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(build_jobs)"
# The app's tests need the page build, so they run in this build rather than the sanitizer build.
ctest --preset dev -L app
bash tests/e2e/window_smoke.sh build/dev/app/shell/kestro-assistant build/dev/e2e
