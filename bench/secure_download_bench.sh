#!/usr/bin/env bash
# Downloads through the files page in chromium over https against the same
# file over plain HTTP (the browser's own download): time, the browser's peak
# memory and the server's growth above idle. 64 MiB is the largest file the
# page gathers itself and saves from a Blob; 1 GiB and 4 GiB it hands to the
# browser's downloads by a navigation on the page's own connection.
source "$(dirname "$0")/common.sh"
binary=$1
sizes=${BENCH_DOWNLOAD_MIB:-64 1024 4096}
here=$(cd "$(dirname "$0")" && pwd)
browser=$here/../tests/browser
[ "$browser/node_modules/.package-lock.json" -nt "$browser/package-lock.json" ] ||
  (cd "$browser" && npm ci --no-audit --no-fund --silent)
bench_setup
start_tarnwell "$binary"
shared=$TARNWELL_HOME/Downloads/ServerUploads

# run SCHEME NAME -> "seconds bytes browser_peak_kib server_growth_kib"
run() {
  local idle peak now out pid
  idle=$(rss_kb)
  peak=$idle
  "$here/../scripts/browser-node" "$here/secure_download.mjs" "$1" "$TARNWELL_PORT" "$2" > "$BENCH_TMP/out" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    now=$(rss_kb); [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.1
  done
  wait "$pid"
  read -r out < "$BENCH_TMP/out"
  echo "$out $((peak - idle))"
}

for mib in $sizes; do
  name=big_$mib.bin
  head -c "$((mib << 20))" /dev/zero | tr '\0' 'x' > "$shared/$name"
  read -r plain_s plain_bytes plain_browser plain_server < <(run http "$name")
  read -r secure_s secure_bytes secure_browser secure_server < <(run https "$name")
  expected=$((mib << 20))
  [ "$plain_bytes" = "$expected" ] || echo "$mib MiB: plain HTTP saved $plain_bytes bytes, want $expected"
  [ "$secure_bytes" = "$expected" ] || echo "$mib MiB: https through the page saved $secure_bytes bytes, want $expected"
  if [ "$secure_bytes" = "$expected" ]; then
    printf '%d MiB: plain HTTP %ss, https through the page %ss, ratio %s (goal <= 1.3)\n' \
      "$mib" "$plain_s" "$secure_s" "$(ratio "$secure_s" "$plain_s")"
  else
    printf '%d MiB: plain HTTP %ss; https through the page not saved (no time ratio)\n' "$mib" "$plain_s"
  fi
  printf '%d MiB: browser peak %d MiB over HTTP, %d MiB over https\n' \
    "$mib" "$((plain_browser >> 10))" "$((secure_browser >> 10))"
  printf '%d MiB: server growth above idle %.1f MiB over HTTP, %.1f MiB over https (goal <= 64)\n' \
    "$mib" "$(python3 -c "print($plain_server / 1024)")" "$(python3 -c "print($secure_server / 1024)")"
  rm -f "$shared/$name"
done
