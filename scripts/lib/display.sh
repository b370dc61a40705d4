# Sourced by scripts/run and the tests of the real window: a private X display with a session bus of its own, and
# waiting for a window by its title.
#
#   headless_start DIR   starts Xvfb and a session bus whose files (X authority, bus socket, logs,
#                        caches, runtime and temporary directories) all live in DIR, and exports the
#                        variables that lead a program to them; DIR must exist and be private (mktemp -d)
#   headless_stop        stops both (Xvfb removes its own lock and socket); safe to call more than once
#   headless_bus_start DIR CONFIG
#                        starts a session bus that listens in DIR, with CONFIG (XML: where its services
#                        are, limits) in its configuration; its pid in $headless_bus_pid, its address in
#                        DIR/bus-address; status 1, with its log on standard error and the bus ended,
#                        when it did not start
#   wait_for_window PID TITLE_REGEX TIMEOUT_MS
#                        prints the id of the first visible window whose title matches; status 1 when PID
#                        ended first, 2 on the time-out

headless_xvfb=""
headless_bus=""

# Waits until FILE holds a whole line while PID lives; up to 10 s.
headless_await_line() {
  local file=$1 pid=$2
  for _ in $(seq 1 1000); do
    # read succeeds only on a line that ends in a newline.
    if { IFS= read -r _ <"$file"; } 2>/dev/null; then return 0; fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

# The bus's own messages and those of the services it starts (the accessibility bus, harmless lines
# such as "Failed to set fd limit") go to its log, not the terminal.
headless_bus_start() {
  local dir=$1 config=$2
  cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  $config
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  setsid dbus-daemon --nofork --config-file="$dir/bus.conf" --print-address=3 3>"$dir/bus-address" \
    >"$dir/bus.log" 2>&1 &
  headless_bus_pid=$!
  if ! headless_await_line "$dir/bus-address" "$headless_bus_pid"; then
    echo "the session bus did not start:" >&2
    cat "$dir/bus.log" >&2
    headless_end "$headless_bus_pid"
    return 1
  fi
}

headless_start() {
  local dir=$1 cookie display
  cookie=$(mcookie)
  # The server takes every cookie in its file whatever display it names; clients need their display's.
  xauth -q -f "$dir/server-auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
  # A session of its own, so Ctrl+C in the terminal reaches the program first, not its display. No reset
  # when the last client leaves (the window search connects and leaves again and again): a reset turns
  # away a program connecting at that moment.
  setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset -auth "$dir/server-auth" \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  headless_xvfb=$!
  if ! headless_await_line "$dir/display" "$headless_xvfb"; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  display=":$(head -1 "$dir/display")"
  xauth -q -f "$dir/Xauthority" add "$display" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
  export DISPLAY=$display XAUTHORITY=$dir/Xauthority

  # Set before the bus starts: the services it starts (dconf, the accessibility bus) inherit them.
  # Caches (Mesa's shader cache too, which does not follow $HOME), runtime and temporary files stay in
  # DIR. Xvfb has no GPU: WebKit draws without accelerated compositing (its web process is far smaller
  # so). GTK does not reach for the accessibility bus.
  mkdir -m 700 -p "$dir/runtime" "$dir/cache" "$dir/tmp"
  export XDG_RUNTIME_DIR=$dir/runtime XDG_CACHE_HOME=$dir/cache MESA_SHADER_CACHE_DIR=$dir/cache/mesa
  export TMPDIR=$dir/tmp WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
  headless_bus_start "$dir" '<standard_session_servicedirs/>' || return 1
  headless_bus=$headless_bus_pid
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$dir/bus-address")
  export DBUS_SESSION_BUS_ADDRESS

}

# Ends PID: SIGTERM, then SIGKILL after 5 s.
headless_end() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

headless_stop() {
  headless_end "$headless_bus"
  headless_bus=""
  headless_end "$headless_xvfb"
  headless_xvfb=""
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

wait_for_window() {
  local pid=$1 title=$2 timeout=$3 started window
  started=$(now_ms)
  while :; do
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1 || true)
    if [ -n "$window" ]; then
      echo "$window"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    [ $(($(now_ms) - started)) -le "$timeout" ] || return 2
    sleep 0.05
  done
}
