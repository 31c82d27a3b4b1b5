#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb) and a session bus of its own, so that GUI
# tests behave the same with or without a desktop, run in parallel, and never open windows on
# the user's screen. (Without a session bus the web engine's storage set-up waits for an
# X11 bus autolaunch; a desktop always has one.)
#   run_with_display.sh [--wm] <command> [args...]
# --wm also runs a window manager (openbox), for tests of focus, the active window and
# placement, which only a window manager gives.
set -euo pipefail

window_manager=0
if [[ "${1:-}" == "--wm" ]]; then
  window_manager=1
  shift
fi

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -nolisten unix -noreset 3>"$display_file" 2>/dev/null &
xvfb=$!
wm=""
cleanup() {
  if [[ -n "$wm" ]]; then
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
  fi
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
if ((window_manager)); then
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  # It manages the screen once it has announced itself on the root window.
  for _ in $(seq 1 200); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
    sleep 0.05
  done
fi
# No accessibility bus on a test server.
export NO_AT_BRIDGE=1
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
