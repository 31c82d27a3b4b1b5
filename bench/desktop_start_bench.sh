#!/usr/bin/env bash
# Start-up, memory and idle behaviour of the desktop program against a bare WebKitGTK window,
# on a private X server with openbox, every program pinned to the same CPUs:
#   bench/desktop_start_bench.sh [build-dir] [runs] [cpu-list]
# Prints the medians of start to splash shown / painted and to main window shown with their
# ratios to the bare window, the memory of the process tree (PSS and RSS, peak and settled)
# with and without the splash, then the heartbeat round trip from the page, and the program
# at rest against the bare window showing the same page: wake-ups per minute, PSS and RSS of
# the main process and of the tree, starts interleaved.
set -euo pipefail
build=${1:-build}
runs=${2:-10}
cpus=${3:-0-3}
here=$(cd "$(dirname "$0")" && pwd)
if [[ "${YERU_BENCH_INSIDE:-}" != 1 ]]; then
  export YERU_BENCH_INSIDE=1
  exec "$here/../tests/support/run_with_display.sh" --wm "$0" "$build" "$runs" "$cpus"
fi
build=$(cd "$build" && pwd)
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$build/bench/desktop_start_bench" "$build/src/yeru" "$build/tests/desktop_fixture_driver" "$build/bench/bare_webview" "$here/../assets" "$runs" "$cpus"
if [[ -x "$build/bench/desktop_idle_bench" ]]; then
  "$build/bench/desktop_idle_bench" "$build/src/yeru" "$build/tests/desktop_fixture_driver" "$build/bench/bare_webview" \
    "$here/../assets" "$cpus"
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
