#!/usr/bin/env bash
# What is left of plugin tools that turn on their supervisor, after each way of ending them:
# tool_kill, tool_revoke, the program's exit (end of input) and a SIGKILL of the program. The
# program is the command driver (the real start-up and dispatcher); the tool is a script found
# on PATH as the catalog's "neovim", which does one attack, each of its processes writing its
# process id (as the program sees it) down:
#   kill, stop  kills or stops its supervisor, then starts a daemon in a session of its own
#               and a child;
#   escape      starts a daemon in a session of its own, kills its supervisor 0.3 s later and
#               exits, so the daemon's parents are all gone;
#   escape20    the same, twenty tools at once;
#   trace       attaches to its supervisor with ptrace and stays, with a daemon;
#   restop      a child stops the supervisor again every 0.5 ms, with a daemon;
#   orphans     no attack: while the tool runs the page asks for tool_probe 20 times, and each
#               version query leaves an orphan that ends at once (the program's other
#               children's orphans); "zombies" counts those left the program's, 1 s later.
#
#   bench/tool_supervisor_attacks.sh [BUILD=build] [ROUNDS=5] [ATTACKS="kill stop escape
#                                     escape20 trace restop orphans"]
#
# For each case and round: the tool's processes written down before the end began, the time
# from the end's start until every one of them is gone (or "-" when some are still there
# after 5 s), the processes left after 5 s, the zombies among the tool's processes and the
# program's children, and the exit messages the page got (tool_kill and tool_revoke only:
# otherwise the program is gone).
set -euo pipefail

build=${1:-build}
rounds=${2:-5}
attacks=${3:-kill stop escape escape20 trace restop orphans}
driver=$build/tests/command_driver
[ -x "$driver" ] || { echo "no $driver: build the command_driver target" >&2; exit 1; }

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat > "$work/bin/nvim" <<'TOOL'
#!/bin/sh
own_id='read p _ < /proc/self/stat; echo "$p"'
case "$1" in
  --version)
    # An orphan of one of the program's other children, which ends at once.
    [ -e "$HOME/orphans" ] && sh -c 'sleep 0.05 &'
    echo "NVIM v0.10.4"; exit 0 ;;
  --embed) exit 0 ;;
esac
supervisor=$PPID
attack=$(cat "$HOME/attack")
while [ ! -e "$HOME/go" ]; do sleep 0.01; done
case "$attack" in
  kill) kill -KILL $supervisor ;;
  stop) kill -STOP $supervisor ;;
esac
eval "$own_id" >> "$HOME/pids"
setsid sh -c "$own_id >> \"\$HOME/pids\"; exec sleep 400" &
case "$attack" in
  escape*) sleep 0.3; kill -KILL $supervisor; exit 0 ;;
  trace) exec /usr/bin/python3 -c 'import ctypes, os, time
ctypes.CDLL(None).ptrace(16, os.getppid(), 0, 0)
time.sleep(400)' ;;
  restop) sh -c "$own_id >> \"\$HOME/pids\"; while :; do kill -STOP $supervisor; sleep 0.0005; done" &
          exec sleep 400 ;;
  orphans) exec sleep 400 ;;
esac
sh -c "$own_id >> \"\$HOME/pids\"; exec sleep 400"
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
  local attack=$1 end=$2 home tools=1
  [ "$attack" = escape20 ] && tools=20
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
  local t handles=""
  for t in $(seq 1 "$tools"); do
    echo "{\"id\":$((100 + t)),\"cmd\":\"tool_spawn\",\"args\":{\"pluginId\":\"p\",\"toolId\":\"neovim\",\"args\":[],\"env\":{},\"onEvent\":\"__CHANNEL__:$t\"}}" >&"$input"
  done
  wait_for 20 grep -q "\"id\":$((100 + tools))," "$home/out"
  handles=$(grep -o '"id":1[0-9][0-9],"ok":[0-9]*' "$home/out" | grep -o '[0-9]*$' || true)
  touch "$home/go"
  # Each tool's processes are written down (two, three with a re-stopping child), or the
  # program has ended them already; an escaping tool has done its work 0.3 s after.
  local expected=$((tools * 2))
  case $attack in kill | stop | restop) expected=$((tools * 3)) ;; esac
  wait_for 3 sh -c "[ \"\$(wc -l < '$home/pids' 2>/dev/null)\" -ge $expected ] || grep -q '\"kind\":\"exit\"' '$home/out'" || true
  case $attack in escape*) sleep 0.6 ;; trace | restop) sleep 0.2 ;; esac
  local orphan_zombies=-
  if [ "$attack" = orphans ]; then
    touch "$home/orphans"
    for t in $(seq 1 20); do echo "{\"id\":$((200 + t)),\"cmd\":\"tool_probe\",\"args\":{\"pluginId\":\"p\",\"toolId\":\"neovim\"}}" >&"$input"; done
    wait_for 20 grep -q '"id":220,' "$home/out" || true
    sleep 1
    orphan_zombies=$(ps -o stat= --ppid "$program" | grep -c '^Z' || true)
  fi
  local pids start
  pids=$(cat "$home/pids" 2>/dev/null || true)
  start=$(now_ms)
  case $end in
    tool_kill)
      local h id=5
      for h in $handles; do echo "{\"id\":$id,\"cmd\":\"tool_kill\",\"args\":{\"pluginId\":\"p\",\"handleId\":$h}}" >&"$input"; id=$((id + 1)); done ;;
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
  case $end in tool_kill | tool_revoke) exits=$(grep -c '"message":{"kind":"exit"' "$home/out" || true) ;; esac
  printf '%-8s %-12s %-6s %8s %8s %5s %7s %5s %8s\n' "$attack" "$end" "$round" "$(echo $pids | wc -w)" "$took" "$left" \
    "$zombies" "$exits" "$orphan_zombies"
  for p in $pids; do kill -KILL "$p" 2>/dev/null || true; done
  [ "$end" = exit ] || exec {input}>&- 2>/dev/null || true
  kill -KILL "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
}

printf '%-8s %-12s %-6s %8s %8s %5s %7s %5s %8s\n' attack end round started "ms" left zombies exits orphans
for attack in $attacks; do
  for end in tool_kill tool_revoke exit sigkill; do
    for round in $(seq 1 "$rounds"); do run_case "$attack" "$end"; done
  done
done
