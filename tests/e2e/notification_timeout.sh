#!/usr/bin/env bash
# A notification service that never answers holds nothing: the notification probe (the real shell, the
# GTK backend) runs on a session bus whose notification service is started on demand and never takes
# its name, so the bus answers the Notify call only at its activation time-out (3 s here). Meanwhile the
# window answers every command; the failure is logged after the time-out, among the later answers.
#
#   tests/e2e/notification_timeout.sh <kestro-notification-probe> [output dir]
set -euo pipefail

probe=$(realpath "${1:?usage: notification_timeout.sh <kestro-notification-probe> [output dir]}")
out=$(realpath -m "${2:-$(dirname "$probe")/../../../e2e}")
root=$(cd "$(dirname "$0")/../.." && pwd)

. "$root/scripts/lib/display.sh"

mkdir -p "$out"
scratch=$(mktemp -d)
home=$scratch/home
pid=""
bus=""
trap 'headless_end "$pid"; headless_end "$bus"; headless_stop; rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$home" "$scratch/session" "$scratch/bus" "$scratch/bus/services"
[ -n "${DISPLAY:-}" ] || HOME=$home headless_start "$scratch/session"

# The probe's own session bus: its only service is a notification service that never takes its name.
cat >"$scratch/bus/never-owns" <<'SCRIPT'
#!/bin/sh
exec sleep 20
SCRIPT
chmod +x "$scratch/bus/never-owns"
cat >"$scratch/bus/services/org.freedesktop.Notifications.service" <<EOF2
[D-BUS Service]
Name=org.freedesktop.Notifications
Exec=$scratch/bus/never-owns
EOF2
headless_bus_start "$scratch/bus" "<servicedir>$scratch/bus/services</servicedir>
  <limit name=\"service_start_timeout\">3000</limit>" || {
  echo "notification time-out: the probe's session bus did not start" >&2
  exit 1
}
bus=$headless_bus_pid

log=$out/notification-app.log
collect_log() {
  find "$home" -name 'assistant-engine*.log' -type f -exec cat {} + >"$log" 2>/dev/null || true
}
fail() {
  echo "notification time-out: $*" >&2
  collect_log
  sed 's/^/  app log: /' "$log" >&2
  exit 1
}

HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
  XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" \
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$scratch/bus/bus-address") \
  "$probe" >"$out/notification-run.log" 2>&1 &
pid=$!

window=$(wait_for_window "$pid" '^notification probe: (done|failed)$' 60000) ||
  fail "the probe page did not finish (log: $out/notification-run.log)"
title=$(xdotool getwindowname "$window")
headless_end "$pid"
pid=""
collect_log
[ "$title" = "notification probe: done" ] || fail "the probe page ended with \"$title\""

# The order of the lines: the notification asked for, answers, then its failure, then more answers.
order=$(grep -E 'notification probe: (notification asked for|answer [0-9]+)$|发送草稿提交通知失败' "$log" |
  sed -E 's/.*notification probe: notification asked for$/asked/; s/.*notification probe: answer ([0-9]+)$/\1/;
          s/.*发送草稿提交通知失败.*/failed/')
asked_at=$(grep -nx asked <<<"$order" | cut -d: -f1 || true)
failed_at=$(grep -nx failed <<<"$order" | cut -d: -f1 || true)
[ -n "$asked_at" ] || fail "the page never got past asking for the notification"
[ -n "$failed_at" ] || fail "no failure of the notification was logged"
[ "$failed_at" -gt "$asked_at" ] ||
  fail "the notification's failure was logged before its command was answered: the call held the main thread"
answered=$((failed_at - asked_at - 1))
# 3 s of time-out at one answer per 100 ms: far more than ten answers come before the failure, none
# while a synchronous call holds the main thread.
[ "$answered" -ge 10 ] || fail "only $answered commands were answered before the notification's failure"
grep -F '发送草稿提交通知失败' "$log" | grep -q 'TimedOut' || fail "the failure is not the bus's time-out"
[ "$(grep -cx '[0-9]*' <<<"$order")" -eq 60 ] || fail "not every command was answered"
echo "notification time-out: $answered commands answered while the notification service was silent; then: $(grep -F '发送草稿提交通知失败' "$log" | sed 's/.*\] //')"
