#!/usr/bin/env bash
# The start-up figure: the app and the floor program taken in turn, A B A B, under one private Xvfb
# and session bus, each run on a fresh HOME. Prints each run, then the medians of both and the median
# of the pairwise ratios app/floor for: exec -> window mapped, exec -> window titled by the page, exec
# -> first real screen (the app's sign-in screen, seen by its brand-coloured button; the floor's title),
# and the PSS summed over the program and its WebKit processes 10 s after the exec.
#
#   benchmarks/startup/startup_bench.sh APP FLOOR PROBE [PAIRS]   (PAIRS: 13)
set -euo pipefail
app=$(realpath "$1")
floor=$(realpath "$2")
probe=$(realpath "$3")
pairs=${4:-13}
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/app_test.sh"
. "$root/scripts/lib/display.sh"
app_title=$(app_window_title "$root")
# The sign-in screen's main button: the brand colour, hsl(217 91% 60%).
brand_rgb=60,131,246

scratch=$(mktemp -d)
cleanup() {
  headless_stop
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$scratch/session"
headless_start "$scratch/session"

# One run: prints the probe's line for PROGRAM on a fresh HOME.
one_run() {
  local home
  home=$(mktemp -d "$scratch/home.XXXXXX")
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_STATE_HOME="$home/.local/state" \
    XDG_CACHE_HOME="$home/.cache" XDG_CONFIG_HOME="$home/.config" "$probe" "$@" 2>>"$scratch/probe.log"
  rm -rf "$home"
}

results=$scratch/results
: >"$results"
for i in $(seq 1 "$pairs"); do
  a=$(one_run --title "$app_title" --screen-rgb "$brand_rgb" --pss-after 10 -- "$app") || a=""
  b=$(one_run --title "floor ready" --pss-after 10 -- "$floor") || b=""
  echo "pair $i: app $a | floor $b"
  if [ -n "$a" ] && [ -n "$b" ]; then echo "$a $b" >>"$results"; fi
done
if [ ! -s "$results" ]; then
  echo "no complete pair; the probe said:" >&2
  cat "$scratch/probe.log" >&2
  exit 1
fi

# Each line: app's map title screen pss, then the floor's; the floor's first real screen is its title.
awk '
  function value(field) { sub(/^[a-z_]+=/, "", field); return field + 0 }
  function median(list, n,   i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return (n % 2) ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  {
    n++
    for (k = 0; k < 4; k++) { a[k, n] = value($(k + 1)); b[k, n] = value($(k + 5)) }
    # the floor has no screen beyond its title
    b[2, n] = b[1, n]
  }
  END {
    split("exec -> window mapped (ms)|exec -> window titled by the page (ms)|exec -> first real screen (ms)|PSS of the process tree 10 s after (MiB)", names, "|")
    printf "%d pairs\n", n
    printf "%-42s %10s %10s %14s\n", "figure", "app", "floor", "median ratio"
    for (k = 0; k < 4; k++) {
      for (i = 1; i <= n; i++) { x[i] = a[k, i]; y[i] = b[k, i]; r[i] = (b[k, i] > 0) ? a[k, i] / b[k, i] : 0 }
      scale = (k == 3) ? 1024 : 1
      printf "%-42s %10.1f %10.1f %14.2f\n", names[k + 1], median(x, n) / scale, median(y, n) / scale, median(r, n)
    }
  }' "$results"
