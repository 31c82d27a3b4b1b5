#!/usr/bin/env bash
# Plugin requests and remote images against wrk and curl, side by side on one nginx over
# loopback HTTP (build/ must hold a build with bench/plugin_http_cli; needs nginx, wrk, curl):
#   1. 64 concurrent plugin_http_request GETs of a 10 KiB body through the dispatcher for
#      SECONDS, against `wrk -c 64` on the same URL;
#   2. a 24 MiB image through fetch_remote_image, against `curl -o /dev/null`, median of 7.
#   bench/plugin_http_vs_peers.sh [SECONDS] [WORK_DIR]
# The program and its peer run on the same CPUs (CLIENT_CPUS, default 0-3), nginx on others
# (SERVER_CPUS, default 4-5), so that neither side of the comparison gets more cores.
set -euo pipefail
cd "$(dirname "$0")/.."
cli="$PWD/build/bench/plugin_http_cli"
seconds="${1:-10}"
work="${2:-${TMPDIR:-/tmp}/yeru-plugin-http-bench}"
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
echo "== 64 concurrent GETs of 10 KiB for ${seconds} s"
wrk_line=$("${client[@]}" wrk -t 2 -c 64 -d "${seconds}s" "http://$address:$port/10k.txt" | grep 'Requests/sec')
wrk_rate=$(echo "$wrk_line" | awk '{print $2}')
ours=$("${client[@]}" "$cli" requests "$address" "$port" /10k.txt "$seconds" 64)
ours_rate=$(echo "$ours" | awk '{print $3}')
echo "wrk:                 $wrk_rate req/s"
echo "plugin_http_request: $ours_rate req/s"
python3 -c "print(f'ratio: {float($ours_rate) / float($wrk_rate):.2f}x (goal >= 0.5x)')"

echo "== a 24 MiB image, median of 7"
curl_times=()
for _ in 1 2 3 4 5 6 7; do
  curl_times+=("$("${client[@]}" curl -s -o /dev/null -w '%{time_total}' "http://$address:$port/image.png")")
done
curl_median=$(printf '%s\n' "${curl_times[@]}" | sort -n | sed -n 4p)
curl_rate=$(python3 -c "print(f'{24 / float($curl_median):.1f}')")
ours=$("${client[@]}" "$cli" image "$address" "$port" /image.png 7)
ours_rate=$(echo "$ours" | awk '{print $3}')
echo "curl:               $curl_rate MiB/s"
echo "fetch_remote_image: $ours_rate MiB/s"
python3 -c "print(f'ratio: {float($ours_rate) / float($curl_rate):.2f}x (goal >= 0.9x)')"
echo "load average at the end: $(cut -d" " -f1-3 /proc/loadavg)"
