#!/usr/bin/env bash
# A notification service that never answers holds no command of the real window under Xvfb (the
# normal build).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib/common.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(build_jobs)" --target kestro-notification-probe
bash tests/e2e/notification_timeout.sh build/dev/tests/e2e/notification/kestro-notification-probe build/dev/e2e
