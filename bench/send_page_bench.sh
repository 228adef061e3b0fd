#!/usr/bin/env bash
# The send page in chromium against curl, in the same run: 1 GiB through the
# page (10 MiB chunks, several in flight) beside curl posting the same chunks
# one after another, and beside what chromium sends at all (the same chunks
# PUT into nginx's WebDAV folder from a page of nginx); and the share of the bytes that resuming a 1 GiB upload
# broken off at 50 % (the page reloaded, the file picked again) posts again.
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
# The page's upload, checked byte for byte and removed.
page() {
  "$here/../scripts/browser-node" "$here/send_page_upload.mjs" "$1" "$TARNWELL_PORT" "$big"
  cmp -s "$big" "$shared/big.bin" || { echo "the page's upload differs from its file" >&2; exit 1; }
  rm -f "$shared"/big*.bin
}

# The browser's ceiling: nginx writes each chunk as a file and syncs nothing.
www=$BENCH_TMP/www
mkdir -p "$www/dav"
chmod 777 "$www/dav"
echo '<!doctype html><title>ceiling</title>' > "$www/index.html"
start_nginx "$www" "location /dav/ { dav_methods PUT; client_max_body_size 0; }"
ceiling() {
  "$here/../scripts/browser-node" "$here/send_page_upload.mjs" ceiling "$NGINX_PORT" "$big"
  rm -f "$www"/dav/*
}

# Alternating, so that both see the same machine, each after the disk has
# written out what came before.
: > "$BENCH_TMP/curl.times"
: > "$BENCH_TMP/page.times"
: > "$BENCH_TMP/loop.times"
: > "$BENCH_TMP/ceiling.times"
for _ in $(seq "$runs"); do
  sync
  curl_chunks >> "$BENCH_TMP/curl.times"
  sync
  page upload >> "$BENCH_TMP/page.times"
  sync
  page loop >> "$BENCH_TMP/loop.times"
  sync
  ceiling >> "$BENCH_TMP/ceiling.times"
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
echo "every run (seconds): curl $(tr '\n' ' ' < "$BENCH_TMP/curl.times")| page $(tr '\n' ' ' < "$BENCH_TMP/page.times")| loop $(tr '\n' ' ' < "$BENCH_TMP/loop.times")| nginx $(tr '\n' ' ' < "$BENCH_TMP/ceiling.times")"

page resume
