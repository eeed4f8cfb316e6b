#!/usr/bin/env bash
# Start-up cost of the application: time from process start to its window on screen (the
# first frame of the connection status screen), and resident memory once idle.
#   bench/startup.sh [runs]     (after a build; uses its own X display and D-Bus session)
# Targets: under 300 ms to the first frame, under 120 MB resident.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
app="$root/build/src/zantrel"
runs=${1:-5}
[ -x "$app" ] || { echo "build first: $app is missing" >&2; exit 1; }

measure() {
  local start_ns pid window_ns rss_kb
  start_ns=$(date +%s%N)
  "$app" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --pid "$pid" >/dev/null 2>&1; do
    kill -0 "$pid" 2>/dev/null || { echo "the application exited" >&2; exit 1; }
    sleep 0.002
  done
  window_ns=$(date +%s%N)
  sleep 3
  rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(( (window_ns - start_ns) / 1000000 )) $(( rss_kb / 1024 ))"
}

export -f measure
export app
results=$(dbus-run-session -- "$root/scripts/test-session" bash -c 'for i in $(seq '"$runs"'); do measure; done' 2>/dev/null)
echo "$results" | awk '{ print "run " NR ": window after " $1 " ms, " $2 " MB resident" }'
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "median: $(echo "$results" | cut -d' ' -f1 | median) ms to the first frame (target 300)," \
  "$(echo "$results" | cut -d' ' -f2 | median) MB resident (target 120)"
