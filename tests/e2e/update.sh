#!/usr/bin/env bash
# The whole update road with the real application under Xvfb, against a loopback HTTPS release server
# with a certificate of its own:
#   1. a package signed with the tests' minisign key: the page checks, downloads, waits for an idle
#      moment and installs; the installed program equals the package, and the program starts anew
#      (its set-up runs again and takes the profile lock);
#   2. a tampered package: the install is refused, the program is unchanged, and the running program
#      takes its profile lock back; its next ordinary start shows the window;
#   3. a program first started by a sign-in link, whose window the user then closed: the restart after
#      the install starts the program with its path alone, so it handles no link again, shows no
#      window and stores nothing.
# No run leaves a tray icon directory or a package file behind.
#
#   tests/e2e/update.sh [build dir] [output dir]
#
# The build is a test build of its own: the release server's address, the tests' public key and the
# page's shortened idle-install timers are build settings that only this test sets.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/app_test.sh"
build=$(realpath -m "${1:-$root/build/update-e2e}")
out=$(realpath -m "${2:-$build/e2e}")
fixtures="$root/platform/tests/updater/fixtures"

fail() {
  echo "update e2e: $*" >&2
  exit 1
}

if [ -z "${KESTRO_UPDATE_INNER:-}" ]; then
  command -v minisign >/dev/null || fail "minisign is not installed (scripts/setup installs it)"
  command -v openssl >/dev/null || fail "openssl is not installed"
  # A free loopback port for the release server; the build bakes its address in.
  port=""
  for _ in $(seq 1 20); do
    candidate=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      port=$candidate
      break
    fi
  done
  [ -n "$port" ] || fail "no free loopback port"
  pubkey=$(base64 -w0 <"$fixtures/test.pub")
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRO_WERROR=ON \
    -DKESTRO_BUILD_TESTS=OFF -DKESTRO_RELEASE_BASE="https://127.0.0.1:$port" \
    -DKESTRO_PLATFORM_API_BASE="https://127.0.0.1:9/api/v1" -DKESTRO_UPDATER_PUBKEY="$pubkey" >/dev/null
  KESTRO_TEST_UPDATE_TIMERS=1 cmake --build "$build" --target kestro-assistant -j "${KESTRO_JOBS:-6}"
  export KESTRO_UPDATE_INNER=1 KESTRO_UPDATE_PORT=$port
  if [ -z "${DISPLAY:-}" ]; then
    exec timeout 600 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$build" "$out"
  fi
  exec timeout 600 bash "$0" "$build" "$out"
fi

port=$KESTRO_UPDATE_PORT
export WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$out"
work=$(mktemp -d)
pid=""
server=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then kill "$server" 2>/dev/null || true; fi
  [ -f "${log:-}" ] && cp "$log" "$out/update-app-last.log"
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
installed="$work/apps/kestro-assistant"
releases="$work/releases"
data="$home/.local/share/zedera.kestro.assistant/profiles/desktop"
logs="$home/.local/state/zedera.kestro.assistant/logs/profiles/desktop"
log="$logs/assistant-engine.log"
mkdir -p "$(dirname "$installed")" "$releases/releases/kestro-assistant/stable" "$releases/packages"

# The release server: files under $releases over TLS on the loopback address.
(cd "$releases" && exec openssl s_server -quiet -accept "127.0.0.1:$port" -cert "$fixtures/loopback.crt" \
  -key "$fixtures/loopback.key" -WWW) >"$out/update-server.log" 2>&1 &
server=$!
for _ in $(seq 1 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || fail "the release server did not start: $(cat "$out/update-server.log")"
  sleep 0.1
done

# Publishes version 1.2.0: the package at packages/$1 with the signature file $2.
publish() {
  local signature
  signature=$(base64 -w0 <"$2")
  printf '{"version":"1.2.0","pub_date":"2025-01-01T00:00:00Z","platforms":{"linux-%s":{"url":"https://127.0.0.1:%s/packages/%s","signature":"%s"}}}' \
    "$(uname -m)" "$port" "$1" "$signature" >"$releases/releases/kestro-assistant/stable/latest.json"
}

# The running version again: nothing newer is offered.
unpublish() {
  printf '{"version":"1.1.0","platforms":{}}' >"$releases/releases/kestro-assistant/stable/latest.json"
}

start_app() {  # LOG [ARGS...]
  local output=$1
  shift
  # Hidden in the tray (as after an update restart that found it hidden), so the window counts as idle.
  mkdir -p "$data"
  printf '{"update_restart_window_state": {"main_window_visible": false}}' >"$data/profile.json"
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
    XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$work/runtime" \
    TMPDIR="$work/tmp" KESTRO_UPDATER_TEST_CA_FILE="$fixtures/loopback.crt" "$installed" "$@" >"$output" 2>&1 &
  pid=$!
}

app_ended_detail() { echo " (see $out)"; }

title=$(app_window_title "$root")
visible_windows() { xdotool search --onlyvisible --name "^${title//./\\.}\$" 2>/dev/null | wc -l; }
tray_dirs() { find "$work/tmp" -maxdepth 1 -name 'kestro-tray-*' | wc -l; }
# Nothing but the program in its directory: no package file left.
only_the_program() { [ "$(ls -A "$(dirname "$installed")")" = "$(basename "$installed")" ]; }

count() {
  local n
  n=$(grep -c -- "$1" "$log" 2>/dev/null) || true
  echo "${n:-0}"
}

stop_app() {
  kill -TERM "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the application did not end within 10 s of SIGTERM"
  wait "$pid" || true
  pid=""
}

mkdir -p "$work/runtime" "$work/tmp" && chmod 700 "$work/runtime" "$work/tmp"
cp "$build/app/shell/kestro-assistant" "$installed"
chmod 755 "$installed"
original="$work/original"
cp "$installed" "$original"

# An ELF program runs with bytes after its end: the package is the same program, told apart by its tail.
cp "$installed" "$releases/packages/good"
printf '\nkestro update e2e package\n' >>"$releases/packages/good"
minisign -S -s "$fixtures/test.key" -m "$releases/packages/good" -x "$work/good.minisig" \
  -t "kestro-assistant 1.2.0 e2e" >/dev/null

# 1. A good package: installed, and the program starts anew.
publish good "$work/good.minisig"
start_app "$out/update-run.log"
wait_for "[ \$(count '应用 setup 开始') -ge 1 ]" 600 || fail "the set-up did not run within 60 s"
wait_for "[ \$(count 'reason=update-restart') -ge 1 ]" 900 ||
  fail "no update restart within 90 s; the log says:
$(cat "$log")"
unpublish
wait_for "[ \$(count '应用 setup 开始') -ge 2 ]" 600 || fail "the restarted program did not set up within 60 s"
cmp -s "$installed" "$releases/packages/good" || fail "the installed program differs from the package"
grep -q 'reason=update-install' "$log" || fail "the profile lock was not given up before the install"
wait_for "[ \"\$(cat '$data/profile.lock' 2>/dev/null)\" = '$pid' ]" 100 ||
  fail "the restarted program does not hold the profile lock"
[ "$(tray_dirs)" -eq 1 ] || fail "$(tray_dirs) tray icon directories while one program runs"
only_the_program || fail "files beside the installed program: $(ls -A "$(dirname "$installed")")"
stop_app
[ "$(tray_dirs)" -eq 0 ] || fail "the tray icon's directory outlived the program"
cp "$log" "$out/update-app-good.log"
echo "update e2e: a signed package was installed byte for byte and the program started anew"

# 2. A tampered package: refused, the program unchanged, the lock taken back.
cp "$original" "$installed"
cp "$releases/packages/good" "$releases/packages/tampered"
printf 'X' | dd of="$releases/packages/tampered" bs=1 seek=$(($(stat -c %s "$releases/packages/tampered") - 3)) \
  conv=notrunc 2>/dev/null
publish tampered "$work/good.minisig"
rm -f "$log"
start_app "$out/update-tampered.log"
wait_for "[ \$(count '更新安装失败，已重新锁定 desktop profile') -ge 1 ]" 900 ||
  fail "the tampered install did not fail and take the lock back within 90 s; the log says:
$(cat "$log")"
grep -q 'reason=update-install' "$log" || fail "the install was not prepared"
cmp -s "$installed" "$original" || fail "the tampered package changed the installed program"
[ "$(cat "$data/profile.lock")" = "$pid" ] || fail "the lock file does not name the running program"
[ "$(count '应用 setup 开始')" -eq 1 ] || fail "the program restarted after a refused install"
grep -q update_restart_window_state "$data/profile.json" && fail "the refused install left the hidden start saved"
only_the_program || fail "the refused package is still beside the program: $(ls -A "$(dirname "$installed")")"
stop_app
cp "$log" "$out/update-app-tampered.log"
echo "update e2e: a tampered package was refused, the program is unchanged and holds its profile lock again"

# 3. Started by a sign-in link, the window closed: the restart handles no link again.
cp "$original" "$installed"
publish good "$work/good.minisig"
rm -f "$log"
link="kestro-assistant://auth?code=restart-e2e-code&state=s"
start_app "$out/update-link.log" "$link"
wait_for "[ \$(visible_windows) -eq 1 ]" 600 || fail "the sign-in link showed no window within 60 s"
# The page had the shell complete the sign-in from the link (as an event, or stored, at its start),
# which has none pending: the link is used up.
wait_for "grep -q -E '处理 deep link 失败|恢复待消费授权回调失败' '$log'" 300 || fail "the page did not handle the sign-in link"
python3 "$root/tests/e2e/close_window.py" "$(xdotool search --onlyvisible --name "^${title//./\\.}\$" | head -1)"
wait_for "[ \$(visible_windows) -eq 0 ]" 50 || fail "closing the window did not hide it"
wait_for "[ \$(count 'reason=update-restart') -ge 1 ]" 900 || fail "no update restart within 90 s; the log says:
$(cat "$log")"
unpublish
wait_for "[ \$(count '托盘初始化完成') -ge 2 ]" 600 || fail "the restarted program did not set up within 60 s"
sleep 2
[ "$(visible_windows)" -eq 0 ] || fail "the restarted program showed its window"
[ "$(count '收到 deep link')" -eq 1 ] || fail "the restarted program handled the link again"
grep -q pending_auth_callback_url "$data/profile.json" && fail "the restarted program stored the sign-in link again"
[ "$(tr '\0' ' ' <"/proc/$pid/cmdline")" = "$installed " ] ||
  fail "the restarted program's arguments: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
grep -q -F 'restart-e2e-code' "$log" && fail "the sign-in code reached the log"
[ "$(tray_dirs)" -eq 1 ] || fail "$(tray_dirs) tray icon directories while one program runs"
stop_app
[ "$(tray_dirs)" -eq 0 ] || fail "the tray icon's directory outlived the program"
cp "$log" "$out/update-app-link.log"
echo "update e2e: a program started by a sign-in link restarted hidden, without the link: no window, nothing stored"
