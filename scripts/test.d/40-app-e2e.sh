#!/usr/bin/env bash
# The whole app end to end (tests/e2e/users_day.sh): the normal build configured with a loopback
# platform address, so its page talks to the fake platform, and a loopback release address where nothing
# listens, so the update check stays on this machine (a build of its own: build/e2e, only the app
# and the two fake servers). The port is fixed per checkout, so worktrees on one machine do not collide
# and a second run builds nothing again.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
port=$((20000 + $(cksum <<<"$PWD" | cut -d" " -f1) % 20000))
cmake -S . -B build/e2e -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_WERROR=ON \
  -DKESTRO_PLATFORM_API_BASE="http://127.0.0.1:${port}" -DKESTRO_RELEASE_BASE="http://127.0.0.1:9" -DKESTRO_E2E_PAGE_HOOK=ON >/dev/null
cmake --build build/e2e -j "$(build_jobs)" --target kestro-assistant fake_platform_server fake_model_provider_server
bash tests/e2e/users_day.sh build/e2e build/e2e/users-day
