#!/usr/bin/env bash
# The shell's start-up and shut-down with the real application under Xvfb (the normal build).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
bash app/tests/shell/xvfb_lifecycle.sh build/dev/app/shell/kestro-assistant build/dev/e2e
