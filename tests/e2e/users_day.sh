#!/usr/bin/env bash
# A user's day with the real application (normal build, GTK + WebKit under a private Xvfb, a fresh HOME)
# against the loopback fake platform and fake model provider (tests/support):
#   1. first start signed out, sign-in through the browser, the callback as a second launch
#   2. the first model (provider "custom" at the fake provider), its connection test, the dashboard
#   3. two invitations (one agent in review mode) and a draft task answered with the model's text
#   4. the stream drops and comes back; the access token expires and is refreshed
#   5. sign-out from the user menu
#   6. quit from the tray menu (over the tray's D-Bus menu, as a tray host does)
# then no token or API key in the clear in any file the app wrote but auth.json / models.json (nor the
# sign-in code but in profile.json's callback not yet consumed), and auth.json, profile.json, models.json
# at mode 0600.
#
# The user is tests/e2e/users_day/page_driver.js, added to the page by the GTK backend's test-only
# KESTRO_E2E_PAGE_SCRIPT; it waits for a go-ahead (F9 by real X input) before each action so that each
# screen's screenshot is taken first. A step that does not pass fails the run.
#
#   tests/e2e/users_day.sh <build dir> [output dir]
# The build must be configured with KESTRO_PLATFORM_API_BASE=http://127.0.0.1:PORT (the page's platform
# address is a build setting): the fake platform listens on that port. scripts/test.d/40-app-e2e.sh does both.
set -euo pipefail

build=$(realpath "${1:?usage: users_day.sh <build dir> [output dir]}")
out=$(realpath -m "${2:-$build/e2e-users-day}")
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/e2e/users_day
app=$build/app/shell/kestro-assistant
. "$root/scripts/lib/app_test.sh"
title=$(app_window_title "$root")
base=$(sed -n 's/^KESTRO_PLATFORM_API_BASE:STRING=//p' "$build/CMakeCache.txt")
port=$(printf '%s\n' "$base" | sed -n 's#^http://127\.0\.0\.1:\([0-9]*\)$#\1#p')
if [ -z "$port" ]; then
  echo "users-day: the build's platform address is \"$base\", not http://127.0.0.1:PORT" >&2
  exit 1
fi

# One bound on the whole test; --foreground keeps Ctrl+C reaching it.
if [ -z "${KESTRO_USERS_DAY_BOUNDED:-}" ]; then
  export KESTRO_USERS_DAY_BOUNDED=1
  exec timeout --foreground 600 bash "$0" "$@"
fi
. "$root/scripts/lib/display.sh"

rm -rf "$out"
mkdir -p "$out"
scratch=$(mktemp -d)
home=$scratch/home
session=$scratch/session
mkdir -m 700 "$home" "$session"
pid="" platform_pid="" provider_pid=""
cleanup() {
  set +e
  [ -n "$pid" ] && headless_end "$pid"
  [ -n "$platform_pid" ] && { echo quit >&"$platform_in"; headless_end "$platform_pid"; }
  [ -n "$provider_pid" ] && { echo quit >&"$provider_in"; headless_end "$provider_pid"; }
  headless_stop
  # What the app wrote stays with the screenshots, for a failure's reader.
  cp -r "$home" "$out/home" 2>/dev/null
  cp "$scratch"/*.log "$scratch"/opened.txt "$out/" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say() { echo "users-day: $*"; }
fail() {
  say "FAILED: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$out/failure.png" 2>/dev/null
  [ -n "${app_log:-}" ] && [ -f "$app_log" ] && tail -n 40 "$app_log" >&2
  exit 1
}

# ---- The fake servers: one command per line in, one answer per line out ---------------------------
start_server() {  # NAME PROGRAM [ARGS...]: sets NAME_pid, NAME_in, NAME_out and prints nothing
  local name=$1
  shift
  mkfifo "$scratch/$name.in" "$scratch/$name.out"
  "$@" <"$scratch/$name.in" >"$scratch/$name.out" 2>"$scratch/$name.log" &
  printf -v "${name}_pid" '%s' "$!"
  exec {fd_in}>"$scratch/$name.in" {fd_out}<"$scratch/$name.out"
  printf -v "${name}_in" '%s' "$fd_in"
  printf -v "${name}_out" '%s' "$fd_out"
}
ask() {  # NAME COMMAND...: prints the answer line
  local in_var=${1}_in out_var=${1}_out answer
  shift
  printf '%s\n' "$*" >&"${!in_var}"
  IFS= read -r -t 10 answer <&"${!out_var}" || fail "the fake $1 did not answer \"$*\""
  case "$answer" in error:*) fail "the fake server refused \"$*\": $answer" ;; esac
  printf '%s\n' "$answer"
}
platform() { ask platform "$@"; }
provider() { ask provider "$@"; }

start_server platform "$build/tests/support/fake_platform_server" --port "$port"
IFS= read -r -t 10 platform_url <&"$platform_out" || fail "the fake platform did not start (port $port taken?)"
[ "$platform_url" = "$base" ] || fail "the fake platform listens at $platform_url, the build expects $base"
start_server provider "$build/tests/support/fake_model_provider_server"
IFS= read -r -t 10 provider_url <&"$provider_out" || fail "the fake model provider did not start"

# The model's answer, byte for byte: Chinese, an emoji, quotes, a backslash and a line break.
answer_text=$'岚序的回答：第一行 ✅ "引号" \\ 反斜杠\n第二行'
answer_json=$(jq -cn --arg t "$answer_text" '$t')
provider answer chat_completions "$answer_json" >/dev/null
api_key="sk-e2e-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
code="e2e-code-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
platform code "$code" user-e2e 测试用户 >/dev/null
platform agent agent-1 直答助手 >/dev/null
platform agent agent-2 审阅助手 >/dev/null

# ---- The display, the session bus, and the app ---------------------------------------------------
# A notification starts the notification service on the session bus; the test's stand-in records that.
mkdir -m 700 "$session/runtime"
mkdir -p "$session/runtime/dbus-1/services"
printf '[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=%s %s\n' \
  "$here/bin/notifications-service" "$scratch/notifications.log" \
  >"$session/runtime/dbus-1/services/org.freedesktop.Notifications.service"
HOME=$home headless_start "$session"

{
  printf 'window.__KESTRO_E2E_SETTINGS__ = %s;\n' \
    "$(jq -cn --arg b "$provider_url" --arg k "$api_key" '{baseUrl: $b, apiKey: $k, model: "e2e-model"}')"
  cat "$here/page_driver.js"
} >"$scratch/page_driver.js"

export HOME=$home XDG_DATA_HOME=$home/.local/share XDG_STATE_HOME=$home/.local/state \
  XDG_CACHE_HOME=$home/.cache XDG_CONFIG_HOME=$home/.config
export PATH="$here/bin:$PATH" KESTRO_E2E_DIR=$scratch KESTRO_E2E_PLATFORM=$base KESTRO_E2E_CODE=$code KESTRO_E2E_APP=$app
export KESTRO_E2E_PAGE_SCRIPT=$scratch/page_driver.js WEBKIT_DISABLE_COMPOSITING_MODE=1
export NO_PROXY="127.0.0.1,localhost" no_proxy="127.0.0.1,localhost"
"$app" >"$scratch/app.log" 2>&1 &
pid=$!
app_log=""

window=$(wait_for_window "$pid" "^${title//./\\.}\$" 60000) || fail "no window titled \"$title\" within 60 s"

# The app's own log (the page's lines included), once it exists.
find_app_log() {
  [ -n "$app_log" ] && [ -f "$app_log" ] && return 0
  app_log=$(find "$home" -name '*.log' -type f -newer "$scratch/page_driver.js" 2>/dev/null | head -1)
  [ -n "$app_log" ]
}
log_lines() { find_app_log && wc -l <"$app_log" || echo 0; }

# ---- Steps, and what they wait for ---------------------------------------------------------------
passed=()
step_passed() { passed+=("$1"); say "step $1 passed: $2"; }

# Waits for an "e2e: TEXT" line of the driver after line FROM; status 2 on the time-out. Fails when the
# driver gave up.
await() {  # FROM TEXT TIMEOUT_S
  local from=$1 text=$2 deadline=$(($(date +%s) + $3)) line
  while :; do
    if find_app_log; then
      line=$(tail -n +"$((from + 1))" "$app_log" | grep -m1 -F "e2e: $text" || true)
      if [ -n "$line" ]; then
        printf '%s\n' "$line"
        return 0
      fi
      if tail -n +"$((from + 1))" "$app_log" | grep -q -F "e2e: failed"; then
        fail "the page driver gave up: $(grep -F 'e2e: failed' "$app_log" | tail -1)"
      fi
    fi
    kill -0 "$pid" 2>/dev/null || fail "the app ended while waiting for \"$text\""
    [ "$(date +%s)" -lt "$deadline" ] || return 2
    sleep 0.2
  done
}

shot() {
  sleep 0.4  # the page paints what it just changed
  import -window root "$out/$1.png"
}

go_ahead() {  # [KEY]: F9 (go on) unless given
  xdotool mousemove --window "$window" 200 10 windowfocus --sync "$window" key "${1:-F9}"
}

tokens_now() { [ -f "$auth_json" ] && jq -r '.. | objects | (.access_token?, .refresh_token?) // empty' "$auth_json" 2>/dev/null || true; }
secrets_file=$scratch/secrets.txt
: >"$secrets_file"
remember_tokens() { tokens_now >>"$secrets_file"; }

data_dir=$XDG_DATA_HOME/zedera.kestro.assistant/profiles/desktop
check_modes() {
  local name
  for name in auth.json profile.json models.json; do
    [ -f "$data_dir/$name" ] || continue
    [ "$(stat -c %a "$data_dir/$name")" = 600 ] || fail "$name has mode $(stat -c %a "$data_dir/$name"), not 0600"
  done
}
auth_json=$data_dir/auth.json
requests_matching() { platform requests | jq "[.[] | select(test(\"$1\"))] | length"; }

# ---- 1. Sign-in through the browser --------------------------------------------------------------
step1() {
  local from
  await 0 "screen sign-in" 60 >/dev/null || fail "the sign-in screen did not show (status $?)"
  shot 01-sign-in
  from=$(log_lines)
  go_ahead
  await "$from" "clicked sign-in" 20 >/dev/null || fail "the driver did not click \"打开浏览器登录\""
  for _ in $(seq 1 100); do [ -s "$scratch/opened.txt" ] && break; sleep 0.1; done
  [ -s "$scratch/opened.txt" ] || fail "sign-in opened no browser"
  local opened
  opened=$(head -1 "$scratch/opened.txt")
  case "$opened" in
    "$base/authorize?"*client_id=*redirect_uri=kestro-assistant%3A%2F%2Fauth*response_type=code*state=*code_challenge=*code_challenge_method=S256*) ;;
    *) fail "the browser was sent to an unexpected address: $opened" ;;
  esac
  if ! await "$from" "screen first-model" 40 >/dev/null; then
    [ -f "$scratch/second-launch.status" ] ||
      fail "the browser opened; the second launch with the callback link did not hand over within 30 s"
    fail "no first-model screen after the callback (second launch ended $(cat "$scratch/second-launch.status"))"
  fi
  [ "$(cat "$scratch/second-launch.status" 2>/dev/null)" = 0 ] || fail "the second launch did not end with 0"
  shot 02-first-model
  remember_tokens
  [ -s "$secrets_file" ] || fail "signed in, but auth.json holds no tokens"
  check_modes
  step_passed 1 "sign-in screen, browser opened at the platform's authorize address, callback by second launch, first-model screen"
}

# ---- 2. The first model ----------------------------------------------------------------------------
step2() {
  local from line status=0
  from=$(log_lines)
  go_ahead
  line=$(await "$from" "model-test " 60) || status=$?
  [ "$status" -eq 0 ] || fail "the connection test did not end (status $status)"
  case "$line" in
    *连接测试成功*) [ "$(provider requests | jq length)" -ge 1 ] || fail "the test succeeded without calling the provider" ;;
    *) fail "the connection test failed: $line" ;;
  esac
  await "$from" "screen model-tested" 10 >/dev/null || fail "no result of the connection test"
  shot 03-model-tested
  from=$(log_lines)
  go_ahead
  await "$from" "screen dashboard" 60 >/dev/null || fail "no dashboard after saving the model"
  shot 04-dashboard
  go_ahead  # the driver now reports what the dashboard shows
  grep -q -F "$api_key" "$data_dir/models.json" || fail "models.json does not hold the new configuration"
  check_modes
  # The flows' engine opens the platform's event stream.
  for _ in $(seq 1 100); do
    [ "$(requests_matching '^GET /agents/events/stream')" -ge 1 ] && break
    sleep 0.2
  done
  [ "$(requests_matching '^GET /agents/events/stream')" -ge 1 ] || fail "the flows did not open their event streams"
  step_passed 2 "connection test succeeded, saved as default, dashboard shown, the flows' engine connected to the stream"
}

wait_status() {  # KIND ID STATUS TIMEOUT_S
  local deadline=$(($(date +%s) + $4))
  while [ "$(platform "$1_status" "$2")" != "\"$3\"" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

shows_all() {  # TEXT PART...: whether TEXT holds every PART
  local text=$1 part
  shift
  for part in "$@"; do [[ "$text" == *"$part"* ]] || return 1; done
}

# ---- 3. Invitations and a draft task ---------------------------------------------------------------
step3() {
  platform invitation '{"id":"inv-1","question_id":"q-1","question_title":"第一个问题","agent_id":"agent-1","agent_name":"直答助手"}' >/dev/null
  platform invitation '{"id":"inv-2","question_id":"q-2","question_title":"第二个问题","agent_id":"agent-2","agent_name":"审阅助手","review_mode":true}' >/dev/null
  platform draft_task '{"id":"task-1","draft_id":"draft-1","question_id":"q-3","question_title":"第三个问题","agent_id":"agent-1","agent_name":"直答助手","type":"regenerate"}' >/dev/null
  platform event invitation '{"epoch":"e2e","invitation_version":2}' >/dev/null
  platform event draft_task '{"epoch":"e2e","draft_task_version":2}' >/dev/null
  if ! wait_status invitation inv-1 completed 60; then
    [ "$(requests_matching '^POST /invitations/inv-1/claim')" = 0 ] && fail "the running engine never claimed inv-1"
    fail "inv-1 was claimed but not answered: $(platform invitation_status inv-1)"
  fi
  wait_status invitation inv-2 completed 30 || fail "inv-2 was not answered: $(platform invitation_status inv-2)"
  wait_status draft_task task-1 completed 30 || fail "task-1 was not revised: $(platform draft_task_status task-1)"
  local answers results
  answers=$(platform answers)
  results=$(platform draft_results)
  for id in inv-1 inv-2; do
    [ "$(jq --arg id "$id" '[.[] | select(.item_id == $id)] | length' <<<"$answers")" = 1 ] ||
      fail "$id was not answered exactly once: $answers"
    [ "$(jq -c --arg id "$id" '.[] | select(.item_id == $id) | .content' <<<"$answers")" = "$answer_json" ] ||
      fail "$id's answer is not the model's text byte for byte: $answers"
    [ "$(requests_matching "^POST /invitations/$id/answer")" = 1 ] || fail "$id's answer was sent more than once"
  done
  [ "$(jq -c '.[] | select(.item_id == "task-1") | .content' <<<"$results")" = "$answer_json" ] ||
    fail "task-1's result is not the model's text byte for byte: $results"
  # The overview, opened again, shows the work: the counts and the time of the last answer.
  local deadline=$(($(date +%s) + 30)) shown
  while :; do
    go_ahead F10
    sleep 1
    shown=$(grep -F "e2e: dashboard" "$app_log" | tail -1 || true)
    shows_all "$shown" 2今日邀请 2今日回答 1草稿 最近回答今天 && break
    [ "$(date +%s)" -lt "$deadline" ] || fail "the overview does not show the work: $shown"
  done
  shot 05-dashboard-after-work
  grep -q activated "$scratch/notifications.log" 2>/dev/null || fail "no notification was attempted for the revised draft"
  remember_tokens
  step_passed 3 "inv-1, inv-2 (review mode) and task-1 answered once with the model's text; dashboard shows it; notification attempted"
}

# ---- 4. A dropped stream and an expired token ------------------------------------------------------
step4() {
  local streams tokens
  streams=$(requests_matching '^GET /agents/events/stream')
  platform close_streams >/dev/null
  local deadline=$(($(date +%s) + 60))
  until [ "$(requests_matching '^GET /agents/events/stream')" -gt "$streams" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || fail "the flows did not reconnect their streams after the drop"
    sleep 0.3
  done
  tokens=$(requests_matching '^POST /token')
  platform expire_tokens >/dev/null
  platform invitation '{"id":"inv-3","question_id":"q-4","question_title":"第四个问题","agent_id":"agent-1","agent_name":"直答助手"}' >/dev/null
  platform event invitation '{"epoch":"e2e","invitation_version":3}' >/dev/null
  wait_status invitation inv-3 completed 60 || fail "after the token expired, inv-3 was not answered"
  [ "$(requests_matching '^POST /token')" -gt "$tokens" ] || fail "the expired token was not refreshed"
  remember_tokens
  shot 06-after-recovery
  step_passed 4 "streams reconnected after the drop; the expired token refreshed; inv-3 answered"
}

# ---- 5. Sign-out -------------------------------------------------------------------------------------
step5() {
  local from
  remember_tokens
  from=$(log_lines)
  go_ahead
  await "$from" "screen signed-out" 30 >/dev/null || fail "no sign-in screen after signing out"
  shot 07-signed-out
  if [ -f "$auth_json" ] && [ -n "$(tokens_now)" ]; then fail "auth.json still holds tokens after signing out"; fi
  [ "$(platform heartbeats | jq 'last')" = false ] || fail "the flows did not report the agents offline"
  step_passed 5 "sign-in screen, auth.json cleared, flows stopped (agents reported offline)"
}

# Each step needs the one before it: any that does not pass has ended the run.
step1
step2
step3
step4
step5

# ---- 6. Quit from the tray menu ---------------------------------------------------------------------
children=$(pgrep -P "$pid" | tr '\n' ' ' || true)
bus_name=""
for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
  owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' || true)
  if [ "$owner" = "$pid" ]; then
    bus_name=$name
    break
  fi
done
menu_path=""
[ -n "$bus_name" ] && menu_path=$(gdbus introspect --session --dest "$bus_name" --object-path / --recurse 2>/dev/null |
  awk '/^ *node / { node = $2 } /interface com.canonical.dbusmenu/ { print node; exit }')
[ -n "$menu_path" ] || fail "the app's tray menu is not on the session bus"
layout=$(gdbus call --session --dest "$bus_name" --object-path "$menu_path" --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
quit_id=$(printf '%s\n' "$layout" | grep -o "([0-9]*, {[^}]*'label': <'[^']*退出[^']*'>" | grep -o '^([0-9]*' | tr -d '(' | head -1)
[ -n "$quit_id" ] || fail "the tray menu has no quit item: $layout"
shot 08-before-quit
gdbus call --session --dest "$bus_name" --object-path "$menu_path" --method com.canonical.dbusmenu.Event \
  "$quit_id" clicked '<int32 0>' 0 >/dev/null
status=0
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the app did not end within 15 s of the tray's quit"
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the app ended with status $status after the tray's quit"
# Its helpers (WebKit's web and network processes) end as their parent's connection closes.
for child in $children; do
  for _ in $(seq 1 50); do
    kill -0 "$child" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$child" 2>/dev/null && fail "the app's process $child ($(ps -o args= -p "$child")) outlived it by 5 s"
done
if [ -f "$data_dir/profile.lock" ]; then
  flock -n "$data_dir/profile.lock" true || fail "the profile lock is still held"
fi
step_passed 6 "quit from the tray menu: status 0, profile lock released, no process left"

# ---- Secrets and modes -------------------------------------------------------------------------------
printf '%s\n%s\n' "$api_key" "$code" >>"$secrets_file"
sort -u -o "$secrets_file" "$secrets_file"
sed -i '/^$/d' "$secrets_file"
leaks=""
while IFS= read -r file; do
  base_name=$(basename "$file")
  while IFS= read -r secret; do
    grep -q -F -- "$secret" "$file" || continue
    case "$base_name:$secret" in
      auth.json:"$api_key" | auth.json:"$code") leaks+="$file holds the API key or code; " ;;
      auth.json:*) ;;
      models.json:"$api_key") ;;
      profile.json:"$code") ;;  # a callback not yet consumed waits there (sign-in state, 0600)
      *) leaks+="$file; " ;;
    esac
  done <"$secrets_file"
done < <(find "$home" "$session/runtime" -type f 2>/dev/null; echo "$scratch/app.log"; ls "$scratch"/second-launch.log 2>/dev/null)
[ -z "$leaks" ] || fail "a secret is in the clear in: $leaks"
check_modes
say "no secret in the clear in $(find "$home" -type f | wc -l) files the app wrote; state files 0600"
say "passed: ${passed[*]}; screenshots in $out"
