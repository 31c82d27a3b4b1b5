#!/usr/bin/env bash
# Second starts against a running program (the desktop driver: the real start-up, GTK backend
# and shell) on a private X server with a window manager:
#   bench/launch_bench.sh [build-dir] [runs]
# For each run: the second start's time until it has handed over and ended, and the time
# until the running program has emitted "yeru:open-path" for it. Prints medians and p90.
set -euo pipefail
build=${1:-build}
runs=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
if [[ "${YERU_BENCH_INSIDE:-}" != 1 ]]; then
  export YERU_BENCH_INSIDE=1
  exec "$here/../tests/support/run_with_display.sh" --wm "$0" "$build" "$runs"
fi
driver=$(cd "$build" && pwd)/tests/desktop_driver

work=$(mktemp -d)
first=
cleanup() {
  [[ -n "$first" ]] && kill "$first" 2>/dev/null || true
  [[ -n "$first" ]] && wait "$first" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$work/notes" && echo "# a" >"$work/notes/a.md"

mkfifo "$work/input"
"$driver" <"$work/input" >"$work/first.out" 2>/dev/null &
first=$!
exec 3>"$work/input"  # keeps the first instance's input open
for _ in $(seq 1 400); do grep -q '"started"' "$work/first.out" 2>/dev/null && break; sleep 0.05; done
for _ in $(seq 1 400); do xdotool search --onlyvisible --name '^Yeru$' >/dev/null 2>&1 && break; sleep 0.05; done

now_ms() { date +%s%3N; }
exits=()
events=()
for run in $(seq 1 "$runs"); do
  before=$(grep -c 'yeru:open-path' "$work/first.out" || true)
  start=$(now_ms)
  (cd "$work/notes" && "$driver" a.md >/dev/null 2>&1)
  exits+=($(($(now_ms) - start)))
  until [[ $(grep -c 'yeru:open-path' "$work/first.out" || true) -gt $before ]]; do sleep 0.002; done
  events+=($(($(now_ms) - start)))
  echo "run $run: second start ended after ${exits[-1]} ms, open-path emitted after ${events[-1]} ms"
done

stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "p50 %d ms, p90 %d ms", a[int((NR+1)/2)], a[int(NR*0.9+0.999)]}'; }
echo "second start ended:   $(stats "${exits[@]}")"
echo "open-path emitted:    $(stats "${events[@]}")"
