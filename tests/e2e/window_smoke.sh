#!/usr/bin/env bash
# Starts the real application under Xvfb, waits for the main window titled "岚序助手 v<version>" (the page
# asked the shell for the version and set the title through the bridge), takes a screenshot, and stops the
# application with SIGTERM, which must end it cleanly with status 0.
#
#   tests/e2e/window_smoke.sh <kestro-assistant> [output dir]
#   KESTRO_SMOKE_RUNS=5 ...   repeats the run and prints the medians of the measurements
set -euo pipefail

app=$(realpath "${1:?usage: window_smoke.sh <kestro-assistant> [output dir]}")
out=$(realpath -m "${2:-$(dirname "$app")/../../e2e}")
runs=${KESTRO_SMOKE_RUNS:-1}
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/app_test.sh"
title=$(app_window_title "$root")

# One bound on the whole test; --foreground keeps Ctrl+C reaching it.
if [ -z "${KESTRO_SMOKE_BOUNDED:-}" ]; then
  export KESTRO_SMOKE_BOUNDED=1
  exec timeout --foreground 600 bash "$0" "$@"
fi
. "$root/scripts/lib/display.sh"

# Everything a run writes stays in one temporary directory: the application's home and, without a
# display, the X server's and the session bus's files.
mkdir -p "$out"
scratch=$(mktemp -d)
home=$scratch/home
mkdir "$home"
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
# Xvfb has no GPU: WebKit draws without accelerated compositing.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

one_run() {
  local n=$1 log="$out/window-run-$1.log" started window="" elapsed hwm status
  started=$(now_ms)
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
    XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" "$app" >"$log" 2>&1 &
  pid=$!
  window=$(wait_for_window "$pid" "^${title//./\\.}\$" 60000) || {
    if kill -0 "$pid" 2>/dev/null; then
      echo "window smoke: no window titled \"$title\" within 60 s (log: $log)" >&2
      xdotool search --name '.' getwindowname %@ >&2 2>/dev/null || true
    else
      echo "window smoke: the application ended before its window had the title (log: $log)" >&2
      cat "$log" >&2
    fi
    return 1
  }
  elapsed=$(( $(now_ms) - started ))
  sleep 0.5  # let the page paint before the screenshot
  import -window root "$out/window.png"
  if [ "$(identify -format %k "$out/window.png")" -lt 2 ]; then
    echo "window smoke: the screenshot is one flat colour: the page did not render" >&2
    return 1
  fi
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  kill -TERM "$pid"
  status=0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "window smoke: the application did not end within 10 s of SIGTERM" >&2
    return 1
  fi
  wait "$pid" || status=$?
  pid=""
  if [ "$status" -ne 0 ]; then
    echo "window smoke: the application ended with status $status after SIGTERM (log: $log)" >&2
    return 1
  fi
  echo "window smoke: run $n: title after ${elapsed} ms, shell peak memory ${hwm} KiB"
  echo "$elapsed $hwm" >>"$out/window-measurements.txt"
}

rm -f "$out/window-measurements.txt"
for n in $(seq 1 "$runs"); do one_run "$n"; done
echo "window smoke: \"$title\" shown, screenshot $out/window.png, stopped cleanly by SIGTERM"
if [ "$runs" -gt 1 ]; then
  echo "window smoke: median of $runs runs: title after $(cut -d' ' -f1 "$out/window-measurements.txt" | median) ms," \
    "shell peak memory $(cut -d' ' -f2 "$out/window-measurements.txt" | median) KiB"
fi
