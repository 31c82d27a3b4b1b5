#!/usr/bin/env bash
# Plugin requests and remote images against their peers on one nginx over loopback HTTP
# (build/ must hold a build with bench/plugin_http_cli; needs nginx and wrk):
#   1. 64 concurrent plugin_http_request GETs of a 10 KiB body through the dispatcher, against
#      `wrk -t 2 -c 64` on the same URL, and the HTTP client alone doing the same GETs without
#      the dispatcher and the answer (plugin_http_cli client: the floor libcurl sets): ROUNDS
#      rounds of SECONDS each, the three in turn (a different one first each round); medians
#      of the rates with the lowest and highest, the per-round ratios' range and each side's
#      CPU time per request (user and system), which the machine's other load moves less;
#   2. a 24 MiB image through fetch_remote_image against libcurl's easy interface in the same
#      process, warm on both sides (plugin_http_cli image, interleaved inside).
# Ratios are ours / theirs (rates: higher is better). The program and its peers run on the
# same CPUs (CLIENT_CPUS, default 0-3), nginx on others (SERVER_CPUS, default 4-5).
#   bench/plugin_http_vs_peers.sh [SECONDS=5] [ROUNDS=5] [WORK_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
cli="$PWD/build/bench/plugin_http_cli"
seconds="${1:-5}"
rounds="${2:-5}"
work="${3:-${TMPDIR:-/tmp}/yeru-plugin-http-bench}"
address=127.0.0.61
client_cpus="${CLIENT_CPUS:-0-3}"
server_cpus="${SERVER_CPUS:-4-5}"
client=(taskset -c "$client_cpus")
mkdir -p "$work/html" "$work/logs"
head -c 10240 /dev/urandom | base64 -w 0 | head -c 10240 > "$work/html/10k.txt"
head -c 25165824 /dev/urandom > "$work/html/image.png"

port=$(python3 -c "import socket; s=socket.socket(); s.bind(('$address', 0)); print(s.getsockname()[1])")
cat > "$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/logs;
  proxy_temp_path $work/logs;
  fastcgi_temp_path $work/logs;
  uwsgi_temp_path $work/logs;
  scgi_temp_path $work/logs;
  types { image/png png; text/plain txt; }
  keepalive_requests 1000000;
  server {
    listen $address:$port;
    root $work/html;
  }
}
CONF
taskset -c "$server_cpus" nginx -p "$work" -e "$work/logs/error.log" -c "$work/nginx.conf"
trap 'kill "$(cat "$work/nginx.pid")" 2>/dev/null || true' EXIT
sleep 0.5

echo "load average: $(cut -d" " -f1-3 /proc/loadavg); client CPUs $client_cpus, nginx CPUs $server_cpus"
echo "== 64 concurrent GETs of 10 KiB, $rounds rounds of ${seconds} s each side"
# Each side's rate and its CPU time per request (user and system, the whole process).
wrk_rates=() wrk_cpu=() our_rates=() our_cpu=() client_rates=() client_cpu=() ratios=()
run_wrk() {
  local out
  out=$({ /usr/bin/time -f "cpu %U %S" "${client[@]}" wrk -t 2 -c 64 -d "${seconds}s" "http://$address:$port/10k.txt"; } 2>&1)
  wrk_rates+=("$(awk '/Requests\/sec/ {print $2}' <<<"$out")")
  wrk_cpu+=("$(awk '/requests in/ {n = $1} /^cpu / {c = $2 + $3} END {printf "%.1f", c * 1e6 / n}' <<<"$out")")
}
run_ours() {
  local out
  out=$("${client[@]}" "$cli" requests "$address" "$port" /10k.txt "$seconds" 64)
  our_rates+=("$(awk '{print $3}' <<<"$out")")
  our_cpu+=("$(awk '{print $4}' <<<"$out")")
}
run_client() {
  local out
  out=$("${client[@]}" "$cli" client "$address" "$port" /10k.txt "$seconds" 64)
  client_rates+=("$(awk '{print $3}' <<<"$out")")
  client_cpu+=("$(awk '{print $4}' <<<"$out")")
}
sides=(run_wrk run_ours run_client)
for ((round = 0; round < rounds; round++)); do
  # The three in turn, a different one first each round.
  for ((turn = 0; turn < 3; turn++)); do "${sides[(turn + round) % 3]}"; done
  ratios+=("$(awk -v a="${our_rates[-1]}" -v b="${wrk_rates[-1]}" 'BEGIN {printf "%.3f", a / b}')")
  echo "  round $((round + 1)): wrk ${wrk_rates[-1]} req/s, plugin_http_request ${our_rates[-1]} req/s" \
    "(${ratios[-1]}x), HTTP client alone ${client_rates[-1]} req/s; load average $(cut -d" " -f1 /proc/loadavg)"
done
summary() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {printf "%.0f %.0f %.0f", v[int((NR + 1) / 2)], v[1], v[NR]}'; }
summary2() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {printf "%.2f %.2f %.2f", v[int((NR + 1) / 2)], v[1], v[NR]}'; }
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {printf "%.1f", v[int((NR + 1) / 2)]}'; }
read -r wrk_median wrk_low wrk_high <<<"$(summary "${wrk_rates[@]}")"
read -r our_median our_low our_high <<<"$(summary "${our_rates[@]}")"
read -r client_median client_low client_high <<<"$(summary "${client_rates[@]}")"
read -r _ ratio_low ratio_high <<<"$(summary2 "${ratios[@]}")"
echo "wrk:                    median $wrk_median req/s (lowest $wrk_low, highest $wrk_high), CPU $(median "${wrk_cpu[@]}") us per request"
echo "plugin_http_request:    median $our_median req/s (lowest $our_low, highest $our_high), CPU $(median "${our_cpu[@]}") us per request"
echo "HTTP client alone:      median $client_median req/s (lowest $client_low, highest $client_high), CPU $(median "${client_cpu[@]}") us per request"
awk -v a="$our_median" -v b="$wrk_median" -v lo="$ratio_low" -v hi="$ratio_high" 'BEGIN {
  printf "ratio of medians, ours / wrk (higher is better, goal >= 0.5): %.2f (rounds %.2f to %.2f)\n", a / b, lo, hi}'
awk -v a="$client_median" -v b="$wrk_median" 'BEGIN {
  printf "the bound, HTTP client alone / wrk: %.2f\n", a / b}'

echo "== a 24 MiB image, 9 interleaved rounds (goal >= 0.9)"
"${client[@]}" "$cli" image "$address" "$port" /image.png 9
echo "load average at the end: $(cut -d" " -f1-3 /proc/loadavg)"
