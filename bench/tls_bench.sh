#!/usr/bin/env bash
# HTTPS on the server's port, each figure beside nginx with ssl on a port of its
# own, given the same certificate and limited to the protocol, cipher and key
# exchange group that TarnWell negotiates, keep-alive off, in the same run:
# - a 1 GiB download, against nginx serving the same file;
# - 1 GiB uploaded in 10 MiB chunks, as the send page does, against nginx's
#   WebDAV PUT of the whole file;
# - new connections with one small request each at 64 connections, sessions
#   resumed as browsers do, and with a full handshake each, GET /api/check-auth
#   against nginx serving a small static file;
# - resident memory with 2000 idle TLS connections open (handshake done, no
#   request yet), against the same for nginx's processes;
# and which protocol, cipher and group were negotiated, whether sessions were
# resumed and whether kernel TLS carried the downloads.
source "$(dirname "$0")/common.sh"
binary=$1
size_mib=${BENCH_TLS_MIB:-1024}
runs=${BENCH_RUNS:-3}
seconds=${BENCH_SECONDS:-3}
rounds=${BENCH_ROUNDS:-5}
idle_count=${BENCH_IDLE:-2000}
bench_setup
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
start_tarnwell "$binary"
shared=$TARNWELL_HOME/Downloads/ServerUploads
www=$BENCH_TMP/www
mkdir -p "$www/dav" "$BENCH_TMP/chunks"
chmod 777 "$www/dav"
echo '{"authorized":true,"rejected":false,"pending":false}' > "$www/small.json"
T="https://127.0.0.1:$TARNWELL_PORT"

for _ in $(seq 100); do
  curl -sk -o /dev/null "$T/api/check-auth" && break
  sleep 0.05
done
if ! curl -sk -o /dev/null "$T/api/check-auth"; then
  echo "TarnWell does not answer HTTPS on its port"; curl -skv -o /dev/null "$T/api/check-auth" 2>&1 | tail -3
  exit 1
fi
tls_dir=$BENCH_TMP/appdata/Tarnwell/tls
[ -r "$tls_dir/cert.pem" ] && [ -r "$tls_dir/key.pem" ] || { echo "no certificate in $tls_dir"; exit 1; }

# What `openssl s_client` negotiates with a port: "protocol cipher group signature".
negotiated() {
  openssl s_client -brief -connect "127.0.0.1:$1" </dev/null 2>&1 | awk -F': *' '
    /^Protocol version/ { p = $2 } /^Ciphersuite/ { c = $2 } /^Signature type/ { s = $2 }
    /^Server Temp Key/ { split($2, k, ", *"); g = (k[1] == "ECDH" || k[1] == "DH") ? k[2] : k[1] }
    END { print p, c, g, s }'
}
read -r proto cipher group sigtype <<<"$(negotiated "$TARNWELL_PORT")"
[ -n "$cipher" ] || { echo "no TLS handshake with TarnWell"; exit 1; }
if [ "$proto" = TLSv1.3 ]; then
  suite="ssl_conf_command Ciphersuites $cipher;"
else
  suite="ssl_ciphers $cipher; ssl_prefer_server_ciphers on;"
fi
start_nginx "$www" "
    ssl_certificate $tls_dir/cert.pem;
    ssl_certificate_key $tls_dir/key.pem;
    ssl_protocols $proto;
    $suite
    ssl_ecdh_curve $group;
    ssl_session_cache shared:TLS:10m;
    ssl_conf_command Options KTLS;
    location /dav/ { dav_methods PUT; create_full_put_path on; client_max_body_size 0; }" ssl
N="https://127.0.0.1:$NGINX_PORT"
read -r n_proto n_cipher n_group n_sigtype <<<"$(negotiated "$NGINX_PORT")"
# What curl, the client of the transfers, agrees on with each.
curl_tls() { curl -skv -o /dev/null "$1" 2>&1 | sed -n 's/^\* SSL connection using \(.*\)$/\1/p' | tr -d '\r'; }
printf 'negotiated (openssl s_client): TarnWell %s %s %s %s; nginx %s %s %s %s (%s)\n' \
  "$proto" "$cipher" "$group" "$sigtype" "$n_proto" "$n_cipher" "$n_group" "$n_sigtype" \
  "$([ "$proto $cipher $group" = "$n_proto $n_cipher $n_group" ] && echo same || echo DIFFERENT)"
printf 'negotiated (curl): TarnWell %s; nginx %s\n' "$(curl_tls "$T/api/check-auth")" "$(curl_tls "$N/small.json")"

# ---- transfers ----------------------------------------------------------------
# Seconds of the fastest of $runs runs of a command that prints seconds.
best() {
  local best="" t
  for _ in $(seq "$runs"); do
    t=$("$@")
    best=$(python3 -c "import sys; a=sys.argv[1]; b=float(sys.argv[2]); print(b if not a else min(float(a), b))" "$best" "$t")
  done
  echo "$best"
}
mibps() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.0f}')" "$size_mib" "$1"; }
# Sockets the kernel has carried TLS for since it loaded its tls module (none
# while it has not).
ktls_sockets() {
  if [ -r /proc/net/tls_stat ]; then awk '/^Tls(Tx|Rx)(Sw|Device) / { s += $2 } END { print s + 0 }' /proc/net/tls_stat
  else echo 0; fi
}
# Failures are noted in a file: the measuring functions run in subshells.
failures=$BENCH_TMP/failures.txt
: > "$failures"
fail() { echo "$*" >> "$failures"; }
size=$((size_mib << 20))

big=$BENCH_TMP/big.bin
head -c "$size" /dev/urandom > "$big"
cp "$big" "$shared/big.bin"
cp "$big" "$www/big.bin"
split -b 10M -d -a 4 "$big" "$BENCH_TMP/chunks/part_"
sync

dl() {
  local out
  out=$(curl -sk -o /dev/null -w '%{http_code} %{size_download} %{time_total}' "$1")
  read -r code got took <<<"$out"
  [ "$code" = 200 ] && [ "$got" -eq "$size" ] || fail "download $1: status $code, $got bytes"
  echo "$took"
}
# Downloads are short; a few more runs steady the figure.
k0=$(ktls_sockets)
t_dl=$(runs=$((runs + 2)) best dl "$T/download/big.bin")
k1=$(ktls_sockets)
n_dl=$(runs=$((runs + 2)) best dl "$N/big.bin")
k2=$(ktls_sockets)
printf 'download %d MiB: TarnWell %.2fs (%s MiB/s), nginx %.2fs (%s MiB/s), ratio %s\n' \
  "$size_mib" "$t_dl" "$(mibps "$t_dl")" "$n_dl" "$(mibps "$n_dl")" "$(ratio "$n_dl" "$t_dl")"
ulp=$(cat /proc/sys/net/ipv4/tcp_available_ulp 2>/dev/null || echo "")
ktls_of() { [ "$1" -gt 0 ] && echo "used ($1 sockets)" || echo "not used"; }
printf 'kernel TLS: TarnWell %s, nginx %s (the kernel offers the ULPs: %s; /proc/net/tls_stat %s)\n' \
  "$(ktls_of $((k1 - k0)))" "$(ktls_of $((k2 - k1)))" "${ulp:-none}" \
  "$([ -r /proc/net/tls_stat ] && echo present || echo absent)"

# Browsers send no "Expect: 100-continue"; neither does this client. Each chunk
# streams from its file, as a browser sends a slice of a Blob, on a connection
# of its own (TarnWell ends each), resuming the TLS session as browsers do.
config=$BENCH_TMP/chunks.curl
parts=("$BENCH_TMP"/chunks/part_*)
total=${#parts[@]}
CHUNK_CONFIG_EXTRA=$'insecure\nwrite-out = "%{http_code}\\n"' chunk_config "$config" "$T/upload" chunked.bin "${parts[@]}"
up_chunks() {
  sed -i "s/X-File-Id: bench[0-9]*/X-File-Id: bench$RANDOM$RANDOM/" "$config"
  local start end ok stored
  start=$EPOCHREALTIME
  ok=$(curl -s -K "$config" | grep -c '^200$' || true)
  end=$EPOCHREALTIME
  stored=$(cat "$shared"/chunked*.bin 2>/dev/null | wc -c)
  [ "$ok" -eq "$total" ] && [ "$stored" -eq "$size" ] || fail "chunked upload: $ok of $total chunks answered 200, $stored bytes stored"
  rm -f "$shared"/chunked*.bin
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$end"
}
up_put() {
  local out code took stored
  out=$(curl -sk -o /dev/null -w '%{http_code} %{time_total}' -H 'Expect:' -T "$big" "$N/dav/put.bin")
  read -r code took <<<"$out"
  stored=$(stat -c %s "$www/dav/put.bin" 2>/dev/null || echo 0)
  [[ $code = 20[14] ]] && [ "$stored" -eq "$size" ] || fail "nginx PUT: status $code, $stored bytes stored"
  rm -f "$www/dav/put.bin"
  echo "$took"
}
t_chunks=$(best up_chunks)
n_put=$(best up_put)
printf 'upload %d MiB in %d chunks of 10 MiB: TarnWell %.2fs (%s MiB/s), nginx PUT %.2fs (%s MiB/s), ratio %s\n' \
  "$size_mib" "$total" "$t_chunks" "$(mibps "$t_chunks")" "$n_put" "$(mibps "$n_put")" "$(ratio "$n_put" "$t_chunks")"
rm -f "$shared/big.bin" "$www/big.bin" "$big"
rm -rf "$BENCH_TMP/chunks"

# ---- new connections ------------------------------------------------------------
# wrk ends a response that ends with its connection only on a plain socket, so a
# small client of OpenSSL's measures these, the same for both servers.
cat > "$BENCH_TMP/tls_load.cpp" <<'CPP'
// New TLS connections with one GET each, CONNS at a time (a thread each), for
// SECONDS: each connection is opened, shaken hands with (a full handshake, or
// resuming the session of the thread's previous connection), asked, read to its
// end and closed. Prints "requests/s failed resumed-share".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

static std::atomic<bool> stop{false};

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  int port = std::atoi(argv[1]);
  std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  int conns = std::atoi(argv[3]);
  double seconds = std::atof(argv[4]);
  bool resume = std::strcmp(argv[5], "resume") == 0;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  // A server may end its answer with the connection, without close_notify;
  // that keeps the session resumable.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::atomic<long> done{0}, failed{0}, resumed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < conns; ++i)
    threads.emplace_back([&] {
      SSL_SESSION* session = nullptr;
      char buf[16384];
      while (!stop.load(std::memory_order_relaxed)) {
        bool ok = false;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = nullptr;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
          ssl = SSL_new(ctx);
          SSL_set_fd(ssl, fd);
          if (resume && session) SSL_set_session(ssl, session);
          if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            std::string head;
            int n;
            while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
              if (head.size() < 16) head.append(buf, n);
            ok = head.rfind("HTTP/1.", 0) == 0 && head.compare(8, 5, " 200 ") == 0;
            if (SSL_session_reused(ssl)) resumed.fetch_add(1);
            SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
            if (resume) {
              if (session) SSL_SESSION_free(session);
              session = SSL_get1_session(ssl);
            }
          }
          SSL_free(ssl);
        }
        close(fd);
        (ok ? done : failed).fetch_add(1);
      }
      if (session) SSL_SESSION_free(session);
    });
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  long counted = done.load();
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  for (auto& t : threads) t.join();
  long all = done.load() + failed.load();
  std::printf("%.0f %ld %.2f\n", counted / took, failed.load(), all ? double(resumed.load()) / all : 0.0);
  std::fflush(stdout);
  std::_Exit(0);
}
CPP
g++ -O2 -std=c++20 -o "$BENCH_TMP/tls_load" "$BENCH_TMP/tls_load.cpp" -lssl -lcrypto -pthread
# connections CONNS MODE -> "TarnWell-rate failed resumed nginx-rate failed
# resumed ratio": the best rate of each of $rounds rounds taken in turns, and
# the median of the rounds' ratios (the machine's other load shifts between
# rounds; a round's two runs are neighbours).
connections() {
  local t n ratios="" best_t="0 0 0" best_n="0 0 0"
  for _ in $(seq "$rounds"); do
    t=$("$BENCH_TMP/tls_load" "$TARNWELL_PORT" /api/check-auth "$1" "$seconds" "$2")
    n=$("$BENCH_TMP/tls_load" "$NGINX_PORT" /small.json "$1" "$seconds" "$2")
    [ "${t%% *}" -gt "${best_t%% *}" ] && best_t=$t
    [ "${n%% *}" -gt "${best_n%% *}" ] && best_n=$n
    ratios+="$(ratio "${t%% *}" "${n%% *}") "
  done
  echo "$best_t $best_n $(median <<<"$ratios")"
}
for mode in resume new; do
  read -r t_rate t_failed t_resumed n_rate n_failed n_resumed r <<<"$(connections 64 "$mode")"
  printf 'new connections at 64, one request each, %s: TarnWell %6.0f req/s (%s failed, %.0f%% resumed), nginx %6.0f req/s (%s failed, %.0f%% resumed), ratio %.2f (median of %d rounds)\n' \
    "$([ "$mode" = resume ] && echo "sessions resumed" || echo "full handshakes")" \
    "$t_rate" "$t_failed" "$(python3 -c "print($t_resumed * 100)")" "$n_rate" "$n_failed" "$(python3 -c "print($n_resumed * 100)")" \
    "$r" "$rounds"
done

# ---- idle connections -----------------------------------------------------------
cat > "$BENCH_TMP/idle.py" <<'PY'
# Holds `count` TLS connections open, handshake done and no request sent; on a
# line from standard input, prints how many the server has closed meanwhile.
import select, socket, ssl, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
held = [ctx.wrap_socket(socket.create_connection(("127.0.0.1", port))) for _ in range(count)]
print("open", flush=True)
sys.stdin.readline()
poll = select.poll()
for s in held:
    poll.register(s.fileno(), select.POLLRDHUP)
print(len(poll.poll(0)), flush=True)
PY
nginx_rss_kb() {
  local master
  master=$(cat "$BENCH_TMP/nginx/nginx.pid")
  for pid in "$master" $(pgrep -P "$master"); do awk '/VmRSS/ {print $2}' "/proc/$pid/status"; done | awk '{s += $1} END {print s}'
}
threads_of() { awk '/^Threads/ {print $2}' "/proc/$TARNWELL_PID/status"; }
# idle PORT RSS-COMMAND -> idle_result "KiB-a-connection closed-meanwhile MiB", and
# idle_threads, TarnWell's threads while they were open.
idle() {
  local before during closed
  sleep 0.5
  before=$($2)
  coproc IDLE { python3 "$BENCH_TMP/idle.py" "$1" "$idle_count"; }
  local idle_pid=$IDLE_PID
  read -r _ <&"${IDLE[0]}"
  sleep 1
  during=$($2)
  idle_threads=$(threads_of)
  echo done >&"${IDLE[1]}"
  read -r closed <&"${IDLE[0]}"
  wait "$idle_pid" 2>/dev/null || true
  idle_result="$(python3 -c "print(f'{($during - $before) / $idle_count:.1f}')") $closed $((during >> 10))"
}
threads_before=$(threads_of)
idle "$TARNWELL_PORT" rss_kb
read -r t_kb t_closed t_mib <<<"$idle_result"
t_threads=$idle_threads
idle "$NGINX_PORT" nginx_rss_kb
read -r n_kb n_closed n_mib <<<"$idle_result"
printf '%d idle TLS connections: TarnWell growth %s KiB a connection (%d MiB resident, %s closed by it meanwhile, %d threads before, %d with them), nginx %s KiB a connection (%d MiB in its %d processes, %s closed), growth TarnWell/nginx %s\n' \
  "$idle_count" "$t_kb" "$t_mib" "$t_closed" "$threads_before" "$t_threads" "$n_kb" "$n_mib" \
  "$(( $(pgrep -P "$(cat "$BENCH_TMP/nginx/nginx.pid")" | wc -l) + 1 ))" "$n_closed" "$(ratio "$t_kb" "$n_kb")"

if [ -s "$failures" ]; then
  sed 's/^/FAILED: /' "$failures"
  exit 1
fi
