#!/usr/bin/env bash
# Runs a command on a private session bus with an unlocked gnome-keyring in a temporary home,
# pinned to CPUS (default 0-3) with everything it starts (the bus and the keyring daemon
# included); the command finds the daemon's process id in YERU_KEYRING_PID:
#   bench/with_keyring.sh command [args...]
set -euo pipefail
if [[ "${YERU_BENCH_INSIDE:-}" != 1 ]]; then
  export YERU_BENCH_INSIDE=1
  exec taskset -c "${CPUS:-0-3}" dbus-run-session -- "$0" "$@"
fi
home=$(mktemp -d)
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
printf 'bench password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
trap 'kill -CONT "$keyring" 2>/dev/null || true; kill "$keyring" 2>/dev/null || true; rm -rf "$home"' EXIT
# Until it owns its name, a call would start another daemon through bus activation, one
# with no keyring of ours.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q true
}
for _ in $(seq 1 300); do
  owned && break
  sleep 0.1
done
if ! owned; then
  echo "with_keyring: the keyring daemon did not come up" >&2
  exit 1
fi
echo "CPUs $(taskset -pc $$ | sed 's/.*: //')"
export YERU_KEYRING_PID=$keyring
"$@"
