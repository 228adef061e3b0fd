#!/usr/bin/env bash
# The send page in chromium against curl, in the same run: 1 GiB through the
# page (10 MiB chunks, several in flight) beside curl posting the same chunks
# one after another, and beside what chromium sends at all (the same chunks
# PUT into nginx's WebDAV folder from a page of nginx), over HTTP and over
# HTTPS (nginx given TarnWell's certificate); the CPU time TarnWell spends per
# GiB the page uploads against nginx's per GiB of the loop; and the share of
# the bytes that resuming a 1 GiB upload broken off at 50 % (the page
# reloaded, the file picked again) posts again.
source "$(dirname "$0")/common.sh"
binary=$1
size_mib=${BENCH_SEND_MIB:-1024}
runs=${BENCH_RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
browser=$here/../tests/browser
[ "$browser/node_modules/.package-lock.json" -nt "$browser/package-lock.json" ] ||
  (cd "$browser" && npm ci --no-audit --no-fund --silent)
bench_setup
start_tarnwell "$binary"
shared=$TARNWELL_HOME/Downloads/ServerUploads
T="http://127.0.0.1:$TARNWELL_PORT"

big=$BENCH_TMP/big.bin
head -c "$((size_mib << 20))" /dev/urandom > "$big"
mkdir -p "$BENCH_TMP/chunks"
split -b 10M -d -a 4 "$big" "$BENCH_TMP/chunks/part_"
sync

# curl: one process posting the chunks one after another.
config=$BENCH_TMP/chunks.curl
parts=("$BENCH_TMP"/chunks/part_*)
total=${#parts[@]}
chunk_config "$config" "$T/upload" curl.bin "${parts[@]}"
curl_chunks() {
  sed -i "s/X-File-Id: bench[0-9]*/X-File-Id: bench$RANDOM$RANDOM/" "$config"
  local start end
  start=$EPOCHREALTIME
  curl -s -K "$config" > /dev/null
  end=$EPOCHREALTIME
  [ -f "$shared/curl.bin" ] || { echo "curl's upload was not joined" >&2; exit 1; }
  rm -f "$shared"/curl*.bin
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$end"
}
# CPU seconds (user and system) of processes so far.
cpu_seconds() {
  local ticks=0 pid
  for pid in "$@"; do ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  python3 -c "import sys; print(int(sys.argv[1]) / int(sys.argv[2]))" "$ticks" "$(getconf CLK_TCK)"
}
nginx_pids() { local master; master=$(cat "$BENCH_TMP/nginx/nginx.pid"); echo "$master" $(pgrep -P "$master"); }
# The page's upload (MODE upload or loop; SCHEME http or https), checked byte
# for byte and removed. With a CPU file, TarnWell's CPU seconds for it are added there.
page() {
  local mode=$1 scheme=${2:-http} cpu_file=${3:-} before
  before=$(cpu_seconds "$TARNWELL_PID")
  BENCH_SCHEME=$scheme "$here/../scripts/browser-node" "$here/send_page_upload.mjs" "$mode" "$TARNWELL_PORT" "$big"
  [ -z "$cpu_file" ] || python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$before" "$(cpu_seconds "$TARNWELL_PID")" >> "$cpu_file"
  cmp -s "$big" "$shared/big.bin" || { echo "the page's upload differs from its file" >&2; exit 1; }
  rm -f "$shared"/big*.bin
}

# The browser's ceiling: nginx writes each chunk as a file and syncs nothing.
# It listens for HTTPS with TarnWell's certificate and for HTTP on a second port.
www=$BENCH_TMP/www
mkdir -p "$www/dav"
chmod 777 "$www/dav"
echo '<!doctype html><title>ceiling</title>' > "$www/index.html"
tls_dir=$BENCH_TMP/appdata/Tarnwell/tls
[ -r "$tls_dir/cert.pem" ] && [ -r "$tls_dir/key.pem" ] || { echo "no certificate in $tls_dir"; exit 1; }
nginx_plain=$(free_port)
start_nginx "$www" "listen 127.0.0.1:$nginx_plain;
    ssl_certificate $tls_dir/cert.pem;
    ssl_certificate_key $tls_dir/key.pem;
    location /dav/ { dav_methods PUT; client_max_body_size 0; }" ssl
ceiling() {
  local scheme=${1:-http} cpu_file=${2:-} port=$nginx_plain before
  [ "$scheme" = https ] && port=$NGINX_PORT
  before=$(cpu_seconds $(nginx_pids))
  BENCH_SCHEME=$scheme "$here/../scripts/browser-node" "$here/send_page_upload.mjs" ceiling "$port" "$big"
  [ -z "$cpu_file" ] || python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$before" "$(cpu_seconds $(nginx_pids))" >> "$cpu_file"
  rm -f "$www"/dav/*
}

# Alternating, so that both see the same machine, each after the disk has
# written out what came before.
: > "$BENCH_TMP/curl.times"
: > "$BENCH_TMP/page.times"
: > "$BENCH_TMP/loop.times"
: > "$BENCH_TMP/ceiling.times"
for f in page_tls ceiling_tls cpu_page cpu_ceiling cpu_page_tls cpu_ceiling_tls; do : > "$BENCH_TMP/$f.times"; done
for _ in $(seq "$runs"); do
  sync
  curl_chunks >> "$BENCH_TMP/curl.times"
  sync
  page upload http "$BENCH_TMP/cpu_page.times" >> "$BENCH_TMP/page.times"
  sync
  page loop >> "$BENCH_TMP/loop.times"
  sync
  ceiling http "$BENCH_TMP/cpu_ceiling.times" >> "$BENCH_TMP/ceiling.times"
  sync
  page upload https "$BENCH_TMP/cpu_page_tls.times" >> "$BENCH_TMP/page_tls.times"
  sync
  ceiling https "$BENCH_TMP/cpu_ceiling_tls.times" >> "$BENCH_TMP/ceiling_tls.times"
done
sync
t_curl=$(median < "$BENCH_TMP/curl.times")
t_page=$(median < "$BENCH_TMP/page.times")
t_loop=$(median < "$BENCH_TMP/loop.times")
t_ceiling=$(median < "$BENCH_TMP/ceiling.times")
mibps() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.0f}')" "$size_mib" "$1"; }
printf 'upload %d MiB in %d chunks, median of %d: send page in chromium %.2fs (%s MiB/s), curl one chunk after another %.2fs (%s MiB/s), page against curl %s\n' \
  "$size_mib" "$total" "$runs" "$t_page" "$(mibps "$t_page")" "$t_curl" "$(mibps "$t_curl")" "$(ratio "$t_curl" "$t_page")"
printf 'the same chunks from a bare loop in the same chromium, 3 in flight: %.2fs (%s MiB/s), against curl %s; the page against the loop %s\n' \
  "$t_loop" "$(mibps "$t_loop")" "$(ratio "$t_curl" "$t_loop")" "$(ratio "$t_loop" "$t_page")"
printf 'the same loop PUT into nginx from a page of nginx: %.2fs (%s MiB/s), against curl %s; the page against it %s\n' \
  "$t_ceiling" "$(mibps "$t_ceiling")" "$(ratio "$t_curl" "$t_ceiling")" "$(ratio "$t_ceiling" "$t_page")"
t_page_tls=$(median < "$BENCH_TMP/page_tls.times")
t_ceiling_tls=$(median < "$BENCH_TMP/ceiling_tls.times")
printf 'over HTTPS: send page %.2fs (%s MiB/s), the loop PUT into nginx with TLS %.2fs (%s MiB/s); the page against it %s\n' \
  "$t_page_tls" "$(mibps "$t_page_tls")" "$t_ceiling_tls" "$(mibps "$t_ceiling_tls")" "$(ratio "$t_ceiling_tls" "$t_page_tls")"
per_gib() { python3 -c "import sys; print(f'{float(sys.argv[1]) * 1024 / float(sys.argv[2]):.2f}')" "$(median < "$1")" "$size_mib"; }
c_page=$(per_gib "$BENCH_TMP/cpu_page.times")
c_ceiling=$(per_gib "$BENCH_TMP/cpu_ceiling.times")
c_page_tls=$(per_gib "$BENCH_TMP/cpu_page_tls.times")
c_ceiling_tls=$(per_gib "$BENCH_TMP/cpu_ceiling_tls.times")
printf 'CPU seconds per uploaded GiB, median: TarnWell (the page) %s, nginx (the loop) %s, TarnWell against nginx %s; over HTTPS %s and %s, %s\n' \
  "$c_page" "$c_ceiling" "$(ratio "$c_page" "$c_ceiling")" "$c_page_tls" "$c_ceiling_tls" "$(ratio "$c_page_tls" "$c_ceiling_tls")"
echo "every run (seconds): curl $(tr '\n' ' ' < "$BENCH_TMP/curl.times")| page $(tr '\n' ' ' < "$BENCH_TMP/page.times")| loop $(tr '\n' ' ' < "$BENCH_TMP/loop.times")| nginx $(tr '\n' ' ' < "$BENCH_TMP/ceiling.times")| HTTPS page $(tr '\n' ' ' < "$BENCH_TMP/page_tls.times")| HTTPS nginx $(tr '\n' ' ' < "$BENCH_TMP/ceiling_tls.times")"

page resume
