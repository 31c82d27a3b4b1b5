#!/usr/bin/env bash
# Second starts against a running program (the desktop driver: the real launcher, start-up,
# GTK backend and shell) on a private X server with a window manager:
#   bench/launch_bench.sh [build-dir] [runs]
# Before each run the main window is minimized, so that the start has to bring it back. For
# each run, counted from the moment the second start is started:
#   ended   - the second start has handed over and ended;
#   event   - the running program has emitted "yeru:open-path" for it (to the page);
#   active  - the window manager names the main window in _NET_ACTIVE_WINDOW;
#   ready   - both the event and the active main window.
# Prints each run, then medians and p90. Times are taken by readers that stamp each line of
# the program's output and of `xprop -spy` as it arrives, so polling costs nothing.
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
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$work/notes" && echo "# a" >"$work/notes/a.md"

now_us() { local now=${EPOCHREALTIME/[.,]/}; echo "$now"; }
# Each line prefixed with the time (microseconds) it was read.
stamp() { while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME/[.,]/}" "$line"; done; }

mkfifo "$work/input" "$work/output"
stamp <"$work/output" >"$work/first.out" &
pids+=($!)
"$driver" <"$work/input" >"$work/output" 2>/dev/null &
pids+=($!)
exec 3>"$work/input"  # keeps the first instance's input open
for _ in $(seq 1 400); do grep -q '"started"' "$work/first.out" 2>/dev/null && break; sleep 0.05; done

# The visible window titled "Yeru" whose role is "main" (the splash has the same title).
main=
for _ in $(seq 1 400); do
  for id in $(xdotool search --onlyvisible --name '^Yeru$' 2>/dev/null || true); do
    if xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q '"main"'; then main=$id; fi
  done
  [[ -n "$main" ]] && break
  sleep 0.05
done
[[ -n "$main" ]] || { echo "launch_bench: the main window was never shown" >&2; exit 1; }
main_hex=$(printf '0x%x' "$main")

# Through a fifo rather than a pipe, so that the clean-up knows (and ends) the xprop itself,
# not only its reader: a pipeline's $! is its last command.
mkfifo "$work/active"
stdbuf -oL xprop -root -spy _NET_ACTIVE_WINDOW >"$work/active" &
pids+=($!)
stamp <"$work/active" >"$work/active.out" &
pids+=($!)

# The stamp of the first line after line `after` of `file` that matches `pattern`.
stamp_after() {
  local file=$1 after=$2 pattern=$3
  for _ in $(seq 1 5000); do
    local found
    found=$(tail -n +"$((after + 1))" "$file" | grep -m1 -- "$pattern" || true)
    if [[ -n "$found" ]]; then
      echo "${found%% *}"
      return
    fi
    sleep 0.002
  done
  echo "launch_bench: nothing matched $pattern in $file" >&2
  exit 1
}
lines() { wc -l <"$1"; }

cd "$work/notes"
ended=()
events=()
actives=()
readies=()
for run in $(seq 1 "$runs"); do
  xdotool windowminimize --sync "$main"
  sleep 0.2
  events_before=$(lines "$work/first.out")
  active_before=$(lines "$work/active.out")
  start=$(now_us)
  "$driver" a.md >/dev/null 2>&1
  end=$(now_us)
  event=$(stamp_after "$work/first.out" "$events_before" 'yeru:open-path')
  active=$(stamp_after "$work/active.out" "$active_before" "# $main_hex\$")
  ended+=($(((end - start) / 1000)))
  events+=($(((event - start) / 1000)))
  actives+=($(((active - start) / 1000)))
  ready=$((event > active ? event : active))
  readies+=($(((ready - start) / 1000)))
  echo "run $run: ended ${ended[-1]} ms, event ${events[-1]} ms, active ${actives[-1]} ms, ready ${readies[-1]} ms"
done

stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "p50 %d ms, p90 %d ms", a[int((NR+1)/2)], a[int(NR*0.9+0.999)]}'; }
echo "second start ended:        $(stats "${ended[@]}")"
echo "open-path emitted:         $(stats "${events[@]}")"
echo "main window active:        $(stats "${actives[@]}")"
echo "event and active (ready):  $(stats "${readies[@]}")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
