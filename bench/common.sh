# Shared pieces of the benchmarks: a free port, TarnWell and nginx started in a
# temporary folder, and clean-up on exit. Source it; call bench_setup first.
set -euo pipefail

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

bench_setup() {
  BENCH_TMP=$(mktemp -d)
  chmod 755 "$BENCH_TMP"  # nginx's workers run as another user
  BENCH_PIDS=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  for pid in "${BENCH_PIDS[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null || true; done
  [ -n "${NGINX_CONF:-}" ] && nginx -c "$NGINX_CONF" -s quit 2>/dev/null || true
  sleep 0.3
  rm -rf "$BENCH_TMP"
}

# start_tarnwell BINARY -> sets TARNWELL_PORT and TARNWELL_PID, HOME under BENCH_TMP
start_tarnwell() {
  local binary=$1
  TARNWELL_PORT=$(free_port)
  TARNWELL_HOME=$BENCH_TMP/home
  mkdir -p "$TARNWELL_HOME" "$BENCH_TMP/appdata/Tarnwell"
  echo "{\"port\": $TARNWELL_PORT}" > "$BENCH_TMP/appdata/Tarnwell/config.json"
  HOME=$TARNWELL_HOME APPDATA=$BENCH_TMP/appdata "$binary" --headless > "$BENCH_TMP/tarnwell.log" 2>&1 &
  TARNWELL_PID=$!
  BENCH_PIDS+=("$TARNWELL_PID")
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$TARNWELL_PORT/api/check-auth" && return 0
    sleep 0.05
  done
  echo "TarnWell did not start"; cat "$BENCH_TMP/tarnwell.log"; return 1
}

# start_nginx ROOT [extra server directives] [listen flags, e.g. ssl] -> sets NGINX_PORT
# (with "ssl", the extra directives name the certificate and the probe speaks HTTPS)
start_nginx() {
  local root=$1 extra=${2:-} flags=${3:-} scheme=http
  [[ " $flags " == *" ssl "* ]] && scheme=https
  NGINX_PORT=$(free_port)
  NGINX_CONF=$BENCH_TMP/nginx.conf
  mkdir -p "$BENCH_TMP/nginx"
  cat > "$NGINX_CONF" <<CONF
worker_processes auto;
pid $BENCH_TMP/nginx/nginx.pid;
error_log $BENCH_TMP/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 0;
  client_body_temp_path $BENCH_TMP/nginx/body;
  proxy_temp_path $BENCH_TMP/nginx/proxy;
  fastcgi_temp_path $BENCH_TMP/nginx/fastcgi;
  uwsgi_temp_path $BENCH_TMP/nginx/uwsgi;
  scgi_temp_path $BENCH_TMP/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT backlog=511${flags:+ $flags};
    root $root;
    $extra
  }
}
CONF
  nginx -c "$NGINX_CONF"
  for _ in $(seq 100); do
    curl -s -k -o /dev/null "$scheme://127.0.0.1:$NGINX_PORT/" && return 0
    sleep 0.05
  done
  echo "nginx did not start"; cat "$BENCH_TMP/nginx/error.log"; return 1
}

ratio() { python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f'{a/b:.2f}' if b else 'n/a')" "$1" "$2"; }

# Wall time of a command, in seconds; its output is thrown away.
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'; }
# The median of the numbers on standard input.
median() { python3 -c "import sys, statistics; print(statistics.median(float(x) for x in sys.stdin.read().split()))"; }

# Memory of the TarnWell started by start_tarnwell, in KiB: now, and the peak
# since it started or since reset_peak (the kernel resets the high-water mark
# to the current size).
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$TARNWELL_PID/status"; }
peak_rss_kb() { awk '/VmHWM/ {print $2}' "/proc/$TARNWELL_PID/status"; }
reset_peak() { echo 5 > "/proc/$TARNWELL_PID/clear_refs" 2>/dev/null || true; }

# chunk_config CONFIG URL NAME FILE... : a curl config (curl -K CONFIG) that
# posts each FILE as the next chunk of NAME under one file id, as the send
# page does, streamed from its file, without "Expect: 100-continue" (browsers
# send none); each on a connection of its own, as TarnWell ends each. The id
# is "bench" and digits: sed a new one in before each run. Lines in
# CHUNK_CONFIG_EXTRA (e.g. "insecure") are added to every request.
chunk_config() {
  local config=$1 url=$2 name=$3
  shift 3
  local total=$# i=0 part
  : > "$config"
  for part in "$@"; do
    {
      [ "$i" -gt 0 ] && echo "next"
      echo "url = \"$url\""
      echo "upload-file = \"$part\""
      echo "request = \"POST\""
      echo "header = \"Expect:\""
      echo "header = \"Content-Type: application/octet-stream\""
      echo "header = \"X-Chunk-Index: $i\""
      echo "header = \"X-Total-Chunks: $total\""
      echo "header = \"X-Filename: $name\""
      echo "header = \"X-File-Id: bench0\""
      echo "output = \"/dev/null\""
      if [ -n "${CHUNK_CONFIG_EXTRA:-}" ]; then echo "$CHUNK_CONFIG_EXTRA"; fi
    } >> "$config"
    i=$((i + 1))
  done
}
