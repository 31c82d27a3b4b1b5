#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb) and a session bus of its own, so that GUI
# tests behave the same with or without a desktop, run in parallel, and never open windows on
# the user's screen. (Without a session bus the web engine's storage set-up waits for an
# X11 bus autolaunch; a desktop always has one.)
#   run_with_display.sh <command> [args...]
set -euo pipefail

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -nolisten unix -noreset 3>"$display_file" 2>/dev/null &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -f "$display_file"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts connections.
for _ in $(seq 1 200); do
  if grep -q '[0-9]' "$display_file" 2>/dev/null && [[ $(tail -c1 "$display_file" | od -An -c) == *'\n'* ]]; then
    break
  fi
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "run_with_display: Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
number=$(tr -dc '0-9' <"$display_file")
if [[ -z "$number" ]]; then
  echo "run_with_display: Xvfb gave no display within 10 s" >&2
  exit 1
fi

export DISPLAY=":$number"
export GDK_BACKEND=x11
# No accessibility bus on a test server.
export NO_AT_BRIDGE=1
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
