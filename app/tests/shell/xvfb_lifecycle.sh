#!/usr/bin/env bash
# The real application's start-up and shut-down under Xvfb: without a home directory it writes only
# the logging failure and ends with status 1; on a fresh home it takes the profile lock, shows its
# window, and SIGTERM ends it with status 0, the unified exit lines in its log and the lock released;
# a window state saved hidden before an update restart keeps the window hidden once.
#
#   app/tests/shell/xvfb_lifecycle.sh <kestro-assistant> [output dir]
set -euo pipefail

app=$(realpath "${1:?usage: xvfb_lifecycle.sh <kestro-assistant> [output dir]}")
out=$(realpath -m "${2:-$(dirname "$app")/../../e2e}")
root=$(cd "$(dirname "$0")/../../.." && pwd)
. "$root/scripts/lib/app_test.sh"
title=$(app_window_title "$root")

if [ -z "${KESTRO_SHELL_INNER:-}" ] && [ -z "${DISPLAY:-}" ]; then
  export KESTRO_SHELL_INNER=1
  exec timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$0" "$app" "$out"
fi

export WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$out"
home=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

fail() {
  echo "shell lifecycle: $*" >&2
  exit 1
}

data="$home/.local/share/zedera.kestro.assistant/profiles/desktop"
logs="$home/.local/state/zedera.kestro.assistant/logs/profiles/desktop"
lock="$data/profile.lock"

# A runtime directory of its own: the application's single-instance socket lives there.
start_app() {
  mkdir -p -m 700 "$home/run"
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
    XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" "$app" >"$1" 2>&1 &
  pid=$!
}

app_ended_detail() { echo ": $(cat "$out"/shell-*.log)"; }

stop_app() {
  kill -TERM "$pid"
  local status=0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the application did not end within 10 s of SIGTERM"
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "the application ended with status $status after SIGTERM"
}

# 1. No home directory: one line on standard error, status 1.
status=0
errors=$(env -u HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME "$app" 2>&1 >/dev/null) || status=$?
[ "$status" -eq 1 ] || fail "without HOME the status was $status, not 1"
[ "$errors" = "初始化日志插件失败: 无法解析当前用户 HOME 目录" ] || fail "without HOME standard error said: $errors"
echo "shell lifecycle: without HOME: the logging failure only, status 1"

# 2. A fresh home: the lock holds our pid, the window shows, SIGTERM releases the lock.
start_app "$out/shell-run.log"
wait_for "xdotool search --onlyvisible --name '^${title//./\\.}\$' >/dev/null 2>&1" 600 ||
  fail "no visible window titled \"$title\" within 60 s"
[ "$(cat "$lock")" = "$pid" ] || fail "the lock file holds \"$(cat "$lock")\", not the pid $pid"
stop_app
[ ! -e "$lock" ] || fail "the lock file is still there after the exit"
expected="收到 ExitRequested 事件: code=none
收到 Exit 事件，开始执行统一退出清理
开始释放 profile 锁: reason=run-event-exit
profile 锁释放完成: reason=run-event-exit
无需释放 profile 锁: reason=run-return-finalize"
tail_lines=$(tail -n 5 "$logs/assistant-engine.log" | sed 's/^\[[^]]*\]\[[^]]*\]\[INFO\]\[app\.lifecycle\] //')
[ "$tail_lines" = "$expected" ] || fail "the log ends with:
$tail_lines"
grep -q '\]\[app.lifecycle\] 应用 setup 开始$' "$logs/assistant-engine.log" || fail "no set-up line in the log"
echo "shell lifecycle: window shown, SIGTERM ended it with status 0, lock released, exit lines in order"

# 3. Hidden before an update restart: the next start keeps the window hidden and consumes the state.
printf '{"device_id": "desktop-kept", "update_restart_window_state": {"main_window_visible": false}}' >"$data/profile.json"
start_app "$out/shell-hidden.log"
# The log holds the first run's lines too: wait for the second "tray built" line.
wait_for "[ \$(grep -c '托盘初始化完成' '$logs/assistant-engine.log') -ge 2 ]" 600 ||
  fail "the second start did not finish its set-up within 60 s"
sleep 2
if xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; then fail "a window is visible after a hidden update restart"; fi
grep -q update_restart_window_state "$data/profile.json" && fail "the saved window state was not consumed"
grep -q desktop-kept "$data/profile.json" || fail "the device id did not survive"
stop_app
echo "shell lifecycle: a hidden update restart starts in the tray and consumes its saved state"
