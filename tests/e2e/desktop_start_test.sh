#!/usr/bin/env bash
# The real program on an X server of its own (run_with_display.sh), with its folders in a
# temporary place: the placeholder page reveals the main window well before the 8-second
# fallback, a second start hands over and ends, SIGTERM ends the program with exit code 0,
# and the window state is saved. A screenshot of the main window is kept as an artefact.
#   desktop_start_test.sh <yeru> <window_probe> <artefact folder>
set -euo pipefail
program=$1
probe=$2
artefacts=$3

work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  # The web process may still be writing its shader cache for a moment after the program
  # ended; a second try finds it gone. Cleaning up never decides the test's result.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" || true; }
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [[ -f "$work/yeru.log" ]] && sed 's/^/  yeru: /' "$work/yeru.log" >&2
  exit 1
}

mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache"
mkdir -m 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run"

"$program" >"$work/yeru.log" 2>&1 &
pid=$!

# The page asks for the reveal as soon as it runs (about a second here). The fallback fires
# 8 s after the window was created, later still after the launch: a window visible within 7 s
# of the launch was revealed by the page.
elapsed=$("$probe" wait-visible Yeru 7000) || fail "the main window did not become visible within 7 s"
echo "main window visible after ${elapsed} ms"

# A second start hands its command line to the first and ends at once.
timeout 10 "$program" --goto "some note" >/dev/null 2>&1 || fail "the second start did not end with exit code 0"
for _ in $(seq 1 100); do
  grep -q "second start with 3 argument" "$work/yeru.log" && break
  sleep 0.05
done
grep -q "second start with 3 argument" "$work/yeru.log" || fail "the first instance did not hear the second start"

# Give the page a moment to paint, then keep a picture of it.
sleep 1
mkdir -p "$artefacts"
"$probe" screenshot Yeru "$artefacts/main-window.png" || fail "no screenshot"

kill -TERM "$pid"
status=0
for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "the program did not end within 10 s of SIGTERM"
wait "$pid" || status=$?
pid=
[[ "$status" == 0 ]] || fail "exit code $status after SIGTERM"

state="$work/data/com.yeru.editor/.window-state.json"
[[ -f "$state" ]] || fail "no $state"
expected='{
  "main": {
    "width": 1200,
    "height": 760,
    "x": 360,
    "y": 160,
    "prev_x": 360,
    "prev_y": 160,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
}'
[[ "$(cat "$state")" == "$expected" ]] || fail "unexpected window state: $(cat "$state")"
echo "1 passed, 0 failed"
