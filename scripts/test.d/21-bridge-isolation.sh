#!/usr/bin/env bash
# Foreign content never reaches the bridge: the real shell with the probe page under Xvfb (the normal build).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(build_jobs)" --target kestro-isolation-probe
bash tests/e2e/bridge_isolation.sh build/dev/tests/e2e/isolation/kestro-isolation-probe build/dev/e2e
