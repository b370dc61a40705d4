#!/usr/bin/env bash
# The whole update road under Xvfb (a test build of its own, a loopback HTTPS release server): a
# signed package is installed and the program starts anew; a tampered one is refused.
set -euo pipefail
cd "$(dirname "$0")/../.."
# minisign signs the test package and openssl serves it; both belong in scripts/setup's list too.
missing=()
for p in minisign openssl; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bash tests/e2e/update.sh build/update-e2e build/update-e2e/e2e
