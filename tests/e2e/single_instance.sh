#!/usr/bin/env bash
# One instance of the real application under Xvfb, on a test home of its own:
#   - a first launch with a sign-in link handles it once its set-up has finished;
#   - a second launch with "kestro-assistant://auth?code=c&state=s" ends with status 0 within 2 s and
#     opens no window; the running instance logs the link without its query, stores the whole link
#     as the pending callback, and its page receives `deep-link-received`;
#   - xdg-open reaches the instance through the desktop entry that scripts/install-desktop-entry
#     installed in the test home;
#   - after an update restart that left the window hidden, the first second launch without
#     arguments is ignored and the next one shows the hidden window.
#
#   tests/e2e/single_instance.sh <kestro-assistant> [output dir]
set -euo pipefail

app=$(realpath "${1:?usage: single_instance.sh <kestro-assistant> [output dir]}")
out=$(realpath -m "${2:-$(dirname "$app")/../../e2e}")
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/app_test.sh"
title=$(app_window_title "$root")

# One bound on the whole test; --foreground keeps Ctrl+C reaching it.
if [ -z "${KESTRO_SINGLE_BOUNDED:-}" ]; then
  export KESTRO_SINGLE_BOUNDED=1
  exec timeout --foreground 300 bash "$0" "$@"
fi
. "$root/scripts/lib/display.sh"

mkdir -p "$out"
scratch=$(mktemp -d)
home=$scratch/home
mkdir "$home"
mkdir -m 700 "$scratch/runtime"
pid=""
cleanup() {
  if [ -n "$pid" ]; then headless_end "$pid"; fi
  headless_stop
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -z "${DISPLAY:-}" ]; then
  mkdir "$scratch/session"
  HOME=$home headless_start "$scratch/session"
fi
export WEBKIT_DISABLE_COMPOSITING_MODE=1

# Everything started from here, xdg-open and what it starts included, lives in the test home; the
# runtime directory too, so no instance outside the test is reached.
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state"
export XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$scratch/runtime"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION BROWSER

data="$XDG_DATA_HOME/zedera.kestro.assistant/profiles/desktop"
log="$XDG_STATE_HOME/zedera.kestro.assistant/logs/profiles/desktop/assistant-engine.log"
mkdir -p "$data"

fail() {
  echo "single instance: $*" >&2
  [ -f "$log" ] && sed 's/^/  log: /' "$log" >&2
  exit 1
}

count() { grep -c -F -x -e "$1" <(sed 's/^\[[^]]*\]\[[^]]*\]//' "$log" 2>/dev/null) || true; }
# The page's own line when the shell refused the sign-in link it received.
page_reports() { grep -c -F '[frontend.auth] [Auth] 处理 deep link 失败' "$log" 2>/dev/null || true; }
visible_windows() { xdotool search --onlyvisible --name "^${title//./\\.}\$" 2>/dev/null | wc -l; }
# The file is written pretty, one member a line; the links here need no JSON escapes.
stored_callback() { sed -n 's/^ *"pending_auth_callback_url": "\(.*\)",\{0,1\}$/\1/p' "$data/profile.json" 2>/dev/null || true; }

# A browser sign-in whose address is not the callback's: the page then cannot consume the callback,
# so it stays stored for the test to see, and nothing is exchanged with a platform.
seed_profile() {
  printf '{"device_id": "desktop-e2e", "pending_auth_session": {"device_id": "desktop-e2e", "state": "e2e",
  "redirect_uri": "kestro-assistant://elsewhere", "code_verifier": "%064d", "created_at": %s}%s}' \
    0 "$(now_ms)" "$1" >"$data/profile.json"
  chmod 600 "$data/profile.json"
}

start_app() {
  local name=$1
  shift
  "$app" "$@" >"$out/single-$name.log" 2>&1 &
  pid=$!
}

stop_app() {
  kill -TERM "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the application did not end within 10 s of SIGTERM"
  local status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "the application ended with status $status after SIGTERM"
}

# A second launch: status 0 within 2 s, nothing on its output.
second_launch() {
  local started status=0 elapsed output
  started=$(now_ms)
  output=$("$app" "$@" 2>&1) || status=$?
  elapsed=$(($(now_ms) - started))
  [ "$status" -eq 0 ] || fail "a second launch ended with status $status: $output"
  [ "$elapsed" -le 2000 ] || fail "a second launch took ${elapsed} ms"
  [ -z "$output" ] || fail "a second launch wrote: $output"
  echo "single instance: a second launch with ${#@} argument(s) ended with 0 after ${elapsed} ms"
}

link_line='[INFO][app.deep_link] 收到 deep link: kestro-assistant://auth'
first_link="kestro-assistant://auth?code=first&state=s"
second_link="kestro-assistant://auth?code=c&state=s"
opened_link="kestro-assistant://auth?code=opened&state=s"

# 1. A first launch with a link: handled after the set-up, stored whole.
seed_profile ""
start_app first "$first_link"
wait_for "[ \$(visible_windows) -ge 1 ]" 600 || fail "no visible window titled \"$title\" within 60 s"
wait_for "[ \$(count '$link_line') -ge 1 ]" 100 || fail "the first launch's own link was not handled"
tray_at=$(grep -n -F '托盘初始化完成' "$log" | head -1 | cut -d: -f1)
link_at=$(grep -n -F 'app.deep_link' "$log" | head -1 | cut -d: -f1)
[ "$tray_at" -lt "$link_at" ] || fail "the first launch's link was handled before the set-up had finished"
wait_for "[ \"\$(stored_callback)\" = '$first_link' ]" 50 || fail "stored callback: $(stored_callback)"
echo "single instance: the first launch's own link was handled after the set-up and stored whole"

# 2. A second launch with the sign-in link, while the page listens.
reports=$(page_reports)
second_launch "$second_link"
wait_for "[ \$(count '$link_line') -ge 2 ]" 50 || fail "the running instance did not log the second launch's link"
[ "$(visible_windows)" -eq 1 ] || fail "$(visible_windows) windows titled \"$title\" are visible"
wait_for "[ \"\$(stored_callback)\" = '$second_link' ]" 50 || fail "stored callback: $(stored_callback)"
# The page took the event and asked the shell to complete the sign-in with it, which the seeded
# mismatching sign-in refuses: the page logs that.
wait_for "[ \$(page_reports) -gt $reports ]" 100 ||
  fail "the page did not report handling deep-link-received"
echo "single instance: the running instance logged the link without its query, stored it, and the page received it"

# 3. xdg-open through the installed desktop entry.
"$root/scripts/install-desktop-entry" "$app" >"$out/single-install.log" 2>&1 ||
  fail "installing the desktop entry failed: $(cat "$out/single-install.log")"
[ "$(xdg-mime query default x-scheme-handler/kestro-assistant)" = "kestro-assistant.desktop" ] ||
  fail "the scheme's default handler is \"$(xdg-mime query default x-scheme-handler/kestro-assistant)\""
xdg-open "$opened_link" >"$out/single-xdg-open.log" 2>&1 || fail "xdg-open failed: $(cat "$out/single-xdg-open.log")"
wait_for "[ \$(count '$link_line') -ge 3 ]" 50 || fail "xdg-open's link did not reach the running instance"
wait_for "[ \"\$(stored_callback)\" = '$opened_link' ]" 50 || fail "stored callback: $(stored_callback)"
[ "$(visible_windows)" -eq 1 ] || fail "$(visible_windows) windows are visible after xdg-open"
echo "single instance: xdg-open reached the running instance through the installed entry"

# The sign-in codes never reach the log.
if grep -E 'code=(first|c|opened)' "$log" >/dev/null; then fail "a sign-in code reached the log"; fi
stop_app

# 4. Hidden after an update restart: one launch without arguments is ignored, the next shows the window.
seed_profile ', "update_restart_window_state": {"main_window_visible": false}'
setups=$(count '[INFO][app.lifecycle] 托盘初始化完成')
start_app hidden
wait_for "[ \$(count '[INFO][app.lifecycle] 托盘初始化完成') -gt $setups ]" 600 ||
  fail "the hidden start did not finish its set-up within 60 s"
sleep 1
[ "$(visible_windows)" -eq 0 ] || fail "a window is visible after a hidden update restart"
second_launch
wait_for "grep -q -F '忽略升级后台恢复后的无参数第二实例开窗请求' '$log'" 50 || fail "the first launch without arguments was not ignored"
sleep 1
[ "$(visible_windows)" -eq 0 ] || fail "the ignored launch showed the window"
second_launch
wait_for "[ \$(visible_windows) -eq 1 ]" 600 || fail "the launch without arguments did not show the hidden window"
stop_app
echo "single instance: after a hidden update restart one launch was ignored, the next showed the window"
