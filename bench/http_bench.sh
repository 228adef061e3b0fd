#!/usr/bin/env bash
# Requests per second for GET /api/check-auth against nginx serving a small
# static file with keep-alive off, at 64 and at 1000 concurrent connections.
source "$(dirname "$0")/common.sh"
binary=$1
seconds=${BENCH_SECONDS:-5}
threads=$(( $(nproc) > 8 ? 8 : $(nproc) ))
bench_setup
mkdir -p "$BENCH_TMP/www"
echo '{"authorized":true,"rejected":false,"pending":false}' > "$BENCH_TMP/www/small.json"
start_tarnwell "$binary"
start_nginx "$BENCH_TMP/www"

# wrk prints "Requests/sec:" and, when any failed, "Non-2xx" or "Socket errors" lines.
# Its "read" errors only count connections that the server closed, which is how
# both servers end every response here, so they are not failures.
run_wrk() {
  wrk -t"$threads" -c"$1" -d"${seconds}s" -H 'Connection: close' "$2" 2>&1
}
rps() { awk '/Requests\/sec/ {print $2}' <<<"$1"; }
errors() {
  local e
  e=$(awk '/Socket errors/ {gsub(",",""); s=$4+$8+$10} /Non-2xx/ {s+=$5} END {print s+0}' <<<"$1")
  echo "$e"
}

for c in 64 1000; do
  t=$(run_wrk "$c" "http://127.0.0.1:$TARNWELL_PORT/api/check-auth")
  n=$(run_wrk "$c" "http://127.0.0.1:$NGINX_PORT/small.json")
  printf 'check-auth at %4d connections: TarnWell %8.0f req/s (%s failed), nginx %8.0f req/s (%s failed), ratio %s\n' \
    "$c" "$(rps "$t")" "$(errors "$t")" "$(rps "$n")" "$(errors "$n")" "$(ratio "$(rps "$t")" "$(rps "$n")")"
done
