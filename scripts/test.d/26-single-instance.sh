#!/usr/bin/env bash
# One instance per user with the real application under Xvfb: second launches, links, xdg-open
# through the installed desktop entry (the normal build).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(build_jobs)"
bash tests/e2e/single_instance.sh build/dev/app/shell/kestro-assistant build/dev/e2e
