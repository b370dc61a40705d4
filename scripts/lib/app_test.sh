# Sourced by the tests that run the real application: its window title and a wait that fails as soon as
# the application ends.
#
#   app_window_title ROOT      prints the main window's title, "岚序助手 v<version of ROOT's project>"
#   wait_for CONDITION TENTHS  evaluates CONDITION every tenth of a second, up to TENTHS times, while the
#                              process $pid runs; status 1 on the time-out; calls the script's
#                              `fail "the application ended early…"` when $pid ended first (a script may
#                              define app_ended_detail to add what helps the reader, e.g. " (see DIR)")

app_window_title() {
  local version
  version=$(sed -n 's/^project(kestro_assistant VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt")
  echo "岚序助手 v${version}"
}

wait_for() {
  local tries=$2
  while ! eval "$1"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      local detail=""
      if declare -F app_ended_detail >/dev/null; then detail=$(app_ended_detail); fi
      fail "the application ended early${detail}"
    fi
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}
