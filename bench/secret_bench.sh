#!/usr/bin/env bash
# The secret store against libsecret's own calls (build/bench/secret_bench) on a private
# session bus with an unlocked gnome-keyring in a temporary home, pinned to CPUS (default
# 0-3) with everything it starts (the bus and the keyring daemon included):
#   bench/secret_bench.sh [build-dir] [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-400}
if [[ "${YERU_BENCH_INSIDE:-}" != 1 ]]; then
  export YERU_BENCH_INSIDE=1
  exec taskset -c "${CPUS:-0-3}" dbus-run-session -- "$0" "$build" "$rounds"
fi
home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf 'bench password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null || true; rm -rf "$home"' EXIT
for _ in $(seq 1 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
echo "CPUs $(taskset -pc $$ | sed 's/.*: //')"
"$build/bench/secret_bench" "$rounds"
