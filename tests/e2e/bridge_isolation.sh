#!/usr/bin/env bash
# Foreign content never reaches the bridge. Runs the real shell under Xvfb with the probe page in the
# window (tests/e2e/isolation): from our own page, a loopback http iframe, a data: iframe, a sandboxed
# iframe of our own scheme (an opaque origin that does load), window.open and a target=_blank link (both
# on a real click), an <object>, a form posted to the top frame and a main-frame navigation to the
# loopback pages each try to run `write_app_log` and `plugin:window|set_title`. Passes when the loopback
# server saw no request, the iframes stayed empty, no foreign call left a trace (application log, window
# title) and our page still reaches the shell afterwards from its own address.
#
#   tests/e2e/bridge_isolation.sh <kestro-isolation-probe> [output dir]
set -euo pipefail

probe=$(realpath "${1:?usage: bridge_isolation.sh <kestro-isolation-probe> [output dir]}")
out=$(realpath -m "${2:-$(dirname "$probe")/../../../e2e}")
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/e2e/isolation

. "$root/scripts/lib/display.sh"

# Every wait below is bounded (the longest 30 s); the run's files stay in one temporary directory.
mkdir -p "$out"
scratch=$(mktemp -d)
home=$scratch/home
pid=""
server=""
trap 'headless_end "$pid"; headless_end "$server"; headless_stop; rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir "$home" "$scratch/session"
[ -n "${DISPLAY:-}" ] || HOME=$home headless_start "$scratch/session"
export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost

requests=$out/isolation-requests.txt
: >"$requests"
# The application's log files of the probe's home, as one file in the output directory.
collect_log() {
  find "$home" -name '*.log' -type f -exec cat {} + >"$out/isolation-app.log" 2>/dev/null || true
}
fail() {
  echo "bridge isolation: $*" >&2
  collect_log
  sed 's/^/  app log: /' "$out/isolation-app.log" >&2
  if grep -q 'FOREIGN-' "$out/isolation-app.log"; then echo "bridge isolation: and a foreign call ran" >&2; fi
  if [ -s "$requests" ]; then sed 's/^/  loopback request: /' "$requests" >&2; fi
  exit 1
}

python3 "$here/foreign_server.py" "$here/page" "$scratch/port" "$requests" 2>"$out/isolation-server.log" &
server=$!
headless_await_line "$scratch/port" "$server" || fail "the loopback server did not start"
port=$(head -1 "$scratch/port")
curl -fsS --max-time 5 "http://127.0.0.1:$port/ready" >/dev/null || fail "the loopback server does not answer"

HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
  XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" KESTRO_PROBE_PORT=$port \
  "$probe" >"$out/isolation-run.log" 2>&1 &
pid=$!

window=$(wait_for_window "$pid" '^(isolation probe: click|FOREIGN-.*)$' 30000) ||
  fail "the probe page never asked for its click (log: $out/isolation-run.log)"
[ "$(xdotool getwindowname "$window")" = "isolation probe: click" ] || fail "a foreign call set the window's title"
# A real click, so window.open and the link run with a user gesture.
xdotool mousemove --window "$window" 100 100 click 1
# Every title the window shows until the probe ends: a foreign set_title would stand for seconds.
titles=$scratch/titles
started=$(now_ms)
while :; do
  title=$(xdotool getwindowname "$window" 2>/dev/null || true)
  grep -qxF -- "$title" "$titles" 2>/dev/null || echo "$title" >>"$titles"
  case $title in "isolation probe: done" | "isolation probe: failed") break ;; esac
  kill -0 "$pid" 2>/dev/null || fail "the probe ended before its page finished (log: $out/isolation-run.log)"
  [ $(($(now_ms) - started)) -le 30000 ] || fail "the probe page did not finish (title \"$title\")"
  sleep 0.05
done
sleep 0.5  # a late foreign call would still reach the log
headless_end "$pid"
pid=""

collect_log
[ -s "$out/isolation-app.log" ] || fail "no application log under the probe's home"
grep 'isolation probe:' "$out/isolation-app.log" | sed 's/^/bridge isolation: /' || true

[ "$title" = "isolation probe: done" ] || fail "the probe page ended with \"$title\""
if grep -vxE 'isolation probe: (click|attacking|done)' "$titles" >"$scratch/foreign-titles"; then
  fail "the window showed a title our page did not set: $(paste -sd, "$scratch/foreign-titles")"
fi
[ ! -s "$requests" ] || fail "the loopback server received requests from the window"
if grep -q 'FOREIGN-' "$out/isolation-app.log"; then fail "a foreign call ran"; fi
expect() { grep -qF "isolation probe: $1" "$out/isolation-app.log" || fail "the probe did not report \"$1\""; }
expect "bridge up"
expect "window.open gave no window"
expect "foreign-iframe shows about:blank"
expect "data-iframe shows about:blank"
expect "still working at kestro://localhost/index.html?port=$port"
# The sandboxed frame loads past the navigation policy: its attack must have run, and reached nothing.
expect "ran: sandboxed-iframe"
echo "bridge isolation: no foreign call reached the shell, the loopback server saw no request, our page still works"
