#!/usr/bin/env bash
# Quick capture and the secret store, side by side with their peers, on a private X server
# with a window manager and a private session bus with an unlocked gnome-keyring:
#   bench/desktop_bench.sh [build-dir] [runs]
# Prints each run's figures, then the medians and their ratios.
set -euo pipefail
build=${1:-build}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
if [[ "${YERU_BENCH_INSIDE:-}" != 1 ]]; then
  export YERU_BENCH_INSIDE=1
  exec "$here/../tests/support/run_with_display.sh" --wm "$0" "$build" "$runs"
fi

home=$(mktemp -d)
trap 'kill "$keyring" 2>/dev/null || true; rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf 'bench password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
keyring=$!
for _ in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done

ours=()
bare=()
for _ in $(seq 1 "$runs"); do
  bare+=("$("$build/bench/capture_bench" bare 2>/dev/null | tail -n1)")
  ours+=("$("$build/bench/capture_bench" ours 2>/dev/null | tail -n1)")
done
printf '%s\n' "${bare[@]}" "${ours[@]}"
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
bare_cold=$(printf '%s\n' "${bare[@]}" | awk '{print $3}' | median)
ours_cold=$(printf '%s\n' "${ours[@]}" | awk '{print $3}' | median)
ours_warm=$(printf '%s\n' "${ours[@]}" | awk '{print $5}' | median)
ours_rss=$(printf '%s\n' "${ours[@]}" | awk '{print $7}' | median)
echo "capture window, median of $runs: cold ${ours_cold} ms (bare WebKitGTK window ${bare_cold} ms," \
  "ratio $(awk -v a="$ours_cold" -v b="$bare_cold" 'BEGIN {printf "%.2f", a/b}')), warm ${ours_warm} ms," \
  "memory added ${ours_rss} KiB"
"$build/bench/secret_bench" 200
