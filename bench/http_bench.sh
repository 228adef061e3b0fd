#!/usr/bin/env bash
# Connections under load, each figure beside a reference from the same run:
# - GET /api/check-auth against nginx serving a small static file, keep-alive
#   off: one connection at a time (the median latency), then 64 and 1000
#   concurrent connections from 2 and from 8 client threads; also against
#   nginx ending the same answer by the close instead of a Content-Length, as
#   TarnWell's must (for such answers wrk opens and drops a spare connection
#   per request, which costs both sides a second connection);
# - the system calls each server makes per request (strace -c, both servers
#   traced the same way);
# - the same at 64 connections while 2000 idle connections are held open,
#   against the rate without them, with the server's threads and memory;
# - then, at the same time, a slow-loris client (its head one byte a second)
#   and a 1 GiB upload at a steady pace: when the first is closed, and
#   whether the second is cut.
source "$(dirname "$0")/common.sh"
binary=$1
seconds=${BENCH_SECONDS:-5}
idle_count=${BENCH_IDLE:-2000}
upload_mib=${BENCH_UPLOAD_MIB:-1024}
threads=$(( $(nproc) > 8 ? 8 : $(nproc) ))
few_threads=$(( threads > 2 ? 2 : threads ))
bench_setup
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
mkdir -p "$BENCH_TMP/www"
echo '{"authorized":true,"rejected":false,"pending":false}' > "$BENCH_TMP/www/small.json"
start_tarnwell "$binary"
# The same file also without its length, the body ended by the close as
# TarnWell's answers are (HTTP/1.0 pages and JSON carry no Content-Length):
# the like-for-like reference beside the usual one.
start_nginx "$BENCH_TMP/www" "location = /ended.json { alias $BENCH_TMP/www/small.json; default_type application/json;
  sub_filter_types *; sub_filter 'never-there' ''; chunked_transfer_encoding off; }"
T="http://127.0.0.1:$TARNWELL_PORT"

# wrk prints "Requests/sec:" and, when any failed, "Non-2xx" or "Socket errors" lines.
# Its "read" errors only count connections that the server closed, which is how
# both servers end every response here, so they are not failures. (For an
# answer that ends with the connection, as TarnWell's do, wrk also opens one
# spare connection per request and closes it unused.)
# run_wrk CONNECTIONS URL [CLIENT_THREADS]
run_wrk() {
  wrk -t"${3:-$threads}" -c"$1" -d"${seconds}s" -H 'Connection: close' "$2" 2>&1
}
rps() { awk '/Requests\/sec/ {print $2}' <<<"$1"; }
errors() {
  local e
  e=$(awk '/Socket errors/ {gsub(",",""); s=$4+$8+$10} /Non-2xx/ {s+=$5} END {print s+0}' <<<"$1")
  echo "$e"
}
threads_of() { awk '/^Threads/ {print $2}' "/proc/$TARNWELL_PID/status"; }

N="http://127.0.0.1:$NGINX_PORT/small.json"
NE="http://127.0.0.1:$NGINX_PORT/ended.json"

# ---- one request at a time ------------------------------------------------------
# The median latency wrk reports, in microseconds.
median_us() {
  wrk -t1 -c1 -d"${seconds}s" --latency -H 'Connection: close' "$1" 2>&1 | awk '
    $1 == "50%" { v = $2; f = 1
      if (v ~ /us$/) f = 1; else if (v ~ /ms$/) f = 1000; else if (v ~ /s$/) f = 1000000
      sub(/[a-z]+$/, "", v); printf "%.0f", v * f }'
}
t=$(median_us "$T/api/check-auth")
n=$(median_us "$N")
ne=$(median_us "$NE")
printf 'check-auth one connection at a time: median latency TarnWell %s us, nginx %s us, ratio %s; nginx ending its answer by the close %s us, ratio %s\n' \
  "$t" "$n" "$(ratio "$t" "$n")" "$ne" "$(ratio "$t" "$ne")"

# ---- small requests -------------------------------------------------------------
for c in 64 1000; do
  for client_threads in "$few_threads" "$threads"; do
    t=$(run_wrk "$c" "$T/api/check-auth" "$client_threads")
    n=$(run_wrk "$c" "$N" "$client_threads")
    ne=$(run_wrk "$c" "$NE" "$client_threads")
    printf 'check-auth at %4d connections from %d client threads: TarnWell %8.0f req/s (%s failed), nginx %8.0f req/s (%s failed), ratio %s; ending by the close %8.0f req/s, ratio %s\n' \
      "$c" "$client_threads" "$(rps "$t")" "$(errors "$t")" "$(rps "$n")" "$(errors "$n")" "$(ratio "$(rps "$t")" "$(rps "$n")")" \
      "$(rps "$ne")" "$(ratio "$(rps "$t")" "$(rps "$ne")")"
  done
done

# ---- system calls per request ---------------------------------------------------
# strace -c over every thread of the server while 64 connections run for a
# few seconds: the calls counted over the requests answered. Both servers are
# slowed alike by the tracing; the counts, not the rates, are the figure.
syscalls_per_request() {
  local url=$1 pids=$2 out requests
  # shellcheck disable=SC2046
  strace -c -f -o "$BENCH_TMP/strace.txt" $(printf -- '-p %s ' $pids) 2>/dev/null &
  local tracer=$!
  sleep 1
  out=$(wrk -t"$few_threads" -c64 -d3s -H 'Connection: close' "$url" 2>&1)
  kill -INT "$tracer"
  wait "$tracer" 2>/dev/null || true
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  # The total, then the five most frequent calls.
  awk -v r="$requests" '
    $NF == "total" { total = $4 / r }
    $1 ~ /^[0-9.]+$/ && $NF != "total" { calls[$NF] = $4 / r }
    END {
      printf "%.1f (", total
      for (k = 0; k < 5; k++) {
        best = ""; for (c in calls) if (best == "" || calls[c] > calls[best]) best = c
        if (best == "") break
        printf "%s%s %.1f", (k ? ", " : ""), best, calls[best]; delete calls[best]
      }
      printf ")"
    }' "$BENCH_TMP/strace.txt"
}
if command -v strace > /dev/null && strace -o /dev/null true 2>/dev/null; then
  t=$(syscalls_per_request "$T/api/check-auth" "$TARNWELL_PID")
  nginx_master=$(cat "$BENCH_TMP/nginx/nginx.pid")
  n=$(syscalls_per_request "$N" "$nginx_master $(pgrep -d ' ' -P "$nginx_master")")
  printf 'system calls per request (strace -c, 64 connections): TarnWell %s; nginx %s\n' "$t" "$n"
else
  echo "system calls per request: skipped (strace cannot trace here)"
fi

# ---- idle connections -----------------------------------------------------------
# The rate without them, measured just before and just after (their mean):
# each run leaves connections in TIME_WAIT that slow the next a little.
before=$(rps "$(run_wrk 64 "$T/api/check-auth")")
rss_before=$(rss_kb)
threads_before=$(threads_of)
cat > "$BENCH_TMP/idle.py" <<'PY'
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
held = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
print("open", flush=True)
sys.stdin.readline()
PY
coproc IDLE { python3 "$BENCH_TMP/idle.py" "$TARNWELL_PORT" "$idle_count"; }
read -r _ <&"${IDLE[0]}"
sleep 0.5
rss_idle=$(rss_kb)
t=$(run_wrk 64 "$T/api/check-auth")
threads_idle=$(threads_of)
idle_pid=$IDLE_PID
echo done >&"${IDLE[1]}"
wait "$idle_pid" 2>/dev/null || true
after=$(rps "$(run_wrk 64 "$T/api/check-auth")")
without=$(python3 -c "import sys; print((float(sys.argv[1]) + float(sys.argv[2])) / 2)" "$before" "$after")
printf 'check-auth at   64 connections with %d idle ones open: %8.0f req/s (%s failed), without them %8.0f req/s, ratio %s\n' \
  "$idle_count" "$(rps "$t")" "$(errors "$t")" "$without" "$(ratio "$(rps "$t")" "$without")"
printf '  server: %d threads before, %d with them under load; resident memory %d MiB, growth %.1f KiB a connection\n' \
  "$threads_before" "$threads_idle" "$((rss_idle >> 10))" "$(python3 -c "print(($rss_idle - $rss_before) / $idle_count)")"

# ---- slow clients, after the rates: both at once ---------------------------------
python3 - "$TARNWELL_PORT" > "$BENCH_TMP/loris.txt" <<'PY' &
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
start = time.monotonic()
head = b"GET /api/check-auth HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + b"p" * 200 + b"\r\n\r\n"
try:
    for byte in head:
        s.send(bytes([byte]))
        s.settimeout(1.0)
        try:
            if s.recv(1) == b"":
                break
        except socket.timeout:
            pass
except OSError:
    pass
print(f"{time.monotonic() - start:.1f}")
PY
loris_pid=$!
head -c "$((upload_mib << 20))" /dev/zero > "$BENCH_TMP/upload.bin"
# A pace that keeps the upload going for longer than the head time-out.
rate=$(( upload_mib >= 160 ? upload_mib / 40 : 4 ))
curl -s -o "$BENCH_TMP/upload.json" -w '%{http_code} %{time_total}\n' -H 'Expect:' --limit-rate "${rate}M" \
  -F "file=@$BENCH_TMP/upload.bin;filename=steady.bin" "$T/upload" > "$BENCH_TMP/upload.txt" &
upload_pid=$!

# ---- the slow clients' outcome --------------------------------------------------
wait "$loris_pid"
printf 'slow-loris client (head one byte a second): closed after %s s\n' "$(cat "$BENCH_TMP/loris.txt")"
wait "$upload_pid" || true
read -r code took < "$BENCH_TMP/upload.txt"
stored=$(stat -c %s "$TARNWELL_HOME/Downloads/ServerUploads/steady.bin" 2>/dev/null || echo 0)
printf 'upload of %d MiB at %d MiB/s: status %s after %.0f s, %d MiB stored (%s)\n' \
  "$upload_mib" "$rate" "$code" "$took" "$((stored >> 20))" \
  "$([ "$code" = 200 ] && [ "$stored" -eq $((upload_mib << 20)) ] && echo "not cut" || echo "CUT")"
