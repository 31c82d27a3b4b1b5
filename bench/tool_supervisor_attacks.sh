#!/usr/bin/env bash
# What is left of a plugin tool that kills (SIGKILL) or stops (SIGSTOP) its own supervisor,
# after each way of ending it: tool_kill, tool_revoke, the program's exit (end of input) and a
# SIGKILL of the program. The program is the command driver (the real start-up and
# dispatcher); the tool is a script found on PATH as the catalog's "neovim", which turns on
# its supervisor, then starts a daemon in a session of its own and a child, each writing its
# process id down.
#
#   bench/tool_supervisor_attacks.sh [BUILD=build] [ROUNDS=5]
#
# For each case and round: the tool's processes that were written down before the end began
# (a killed supervisor has the program end the tree at once, often before all three are
# there), the time from the end's start until every one of them is gone (or "-" when some
# are still there after 5 s), the processes left after 5 s, the
# zombies among the tool's processes and the program's children, and the exit messages the
# page got (tool_kill and tool_revoke only: otherwise the program is gone).
set -euo pipefail

build=${1:-build}
rounds=${2:-5}
driver=$build/tests/command_driver
[ -x "$driver" ] || { echo "no $driver: build the command_driver target" >&2; exit 1; }

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat > "$work/bin/nvim" <<'TOOL'
#!/bin/sh
case "$1" in
  --version) echo "NVIM v0.10.4"; exit 0 ;;
  --embed) exit 0 ;;
esac
while [ ! -e "$HOME/go" ]; do sleep 0.01; done
if [ "$(cat "$HOME/attack")" = kill ]; then kill -KILL $PPID; else kill -STOP $PPID; fi
echo $$ >> "$HOME/pids"
setsid sh -c 'echo $$ >> "$HOME/pids"; exec sleep 400' &
sh -c 'echo $$ >> "$HOME/pids"; exec sleep 400'
TOOL
chmod +x "$work/bin/nvim"
echo '{}' > "$work/network.json"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
alive() { kill -0 "$1" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
is_zombie() { [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local until=$(( $(now_ms) + $1 * 1000 )); shift
  until "$@"; do [ "$(now_ms)" -lt "$until" ] || return 1; sleep 0.005; done
}

run_case() {
  local attack=$1 end=$2 home
  home=$(mktemp -d -p "$work")
  echo "$attack" > "$home/attack"
  mkfifo "$home/in"
  HOME=$home PATH=$work/bin:$PATH "$driver" --test-network "$work/network.json" \
    < "$home/in" > "$home/out" 2>/dev/null &
  local program=$!
  exec {input}> "$home/in"
  {
    echo '{"id":1,"cmd":"tool_declare","args":{"pluginId":"p","tools":["neovim"]}}'
    echo '{"id":2,"cmd":"tool_grant","args":{"pluginId":"p","tools":["neovim"]}}'
    echo '{"id":3,"cmd":"tool_get","args":{"pluginId":"p","toolId":"neovim"}}'
  } >&"$input"
  wait_for 20 grep -q '"id":3,' "$home/out"
  {
    echo '{"id":4,"cmd":"tool_spawn","args":{"pluginId":"p","toolId":"neovim","args":[],"env":{},"onEvent":"__CHANNEL__:7"}}'
  } >&"$input"
  wait_for 20 grep -q "\"id\":4," "$home/out"
  local handle
  handle=$(grep -o '"id":4,"ok":[0-9]*' "$home/out" | grep -o '[0-9]*$' || true)
  touch "$home/go"
  # The tool's three processes are written down, or the program has ended them already.
  wait_for 3 sh -c "[ \"\$(wc -l < '$home/pids' 2>/dev/null)\" = 3 ] || grep -q '\"kind\":\"exit\"' '$home/out'" || true
  local pids start
  pids=$(cat "$home/pids" 2>/dev/null || true)
  start=$(now_ms)
  case $end in
    tool_kill) echo "{\"id\":5,\"cmd\":\"tool_kill\",\"args\":{\"pluginId\":\"p\",\"handleId\":$handle}}" >&"$input" ;;
    tool_revoke) echo '{"id":5,"cmd":"tool_revoke","args":{"pluginId":"p"}}' >&"$input" ;;
    exit) exec {input}>&- ;;
    sigkill) kill -KILL "$program" ;;
  esac
  all_gone() { local p; for p in $pids; do alive "$p" && return 1; done; return 0; }
  local took=-
  if wait_for 5 all_gone; then took=$(( $(now_ms) - start )); fi
  local left=0 zombies=0 p
  for p in $pids; do
    alive "$p" && left=$((left + 1))
    is_zombie "$p" && zombies=$((zombies + 1))
  done
  if kill -0 "$program" 2>/dev/null; then
    zombies=$(( zombies + $(ps -o stat= --ppid "$program" | grep -c '^Z' || true) ))
  fi
  local exits=-
  case $end in tool_kill | tool_revoke) exits=$(grep -c '"channel":7,"message":{"kind":"exit"' "$home/out" || true) ;; esac
  printf '%-6s %-12s %-6s %8s %8s %5s %7s %5s\n' "$attack" "$end" "$round" "$(echo $pids | wc -w)" "$took" "$left" "$zombies" "$exits"
  for p in $pids; do kill -KILL "$p" 2>/dev/null || true; done
  [ "$end" = exit ] || exec {input}>&- 2>/dev/null || true
  kill -KILL "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
}

printf '%-6s %-12s %-6s %8s %8s %5s %7s %5s\n' attack end round started "ms" left zombies exits
for attack in kill stop; do
  for end in tool_kill tool_revoke exit sigkill; do
    for round in $(seq 1 "$rounds"); do run_case "$attack" "$end"; done
  done
done
