#!/usr/bin/env bash
# The shared folder at disk speed, each figure beside a reference from the same
# run: a 1 GiB download against nginx's sendfile; 1 GiB uploaded in 10 MiB
# chunks and as one multipart body against nginx's WebDAV PUT (TarnWell puts
# each file on the disk before it answers, so the PUT is also timed with a
# `sync` after it), a 100 MiB multipart body the same way; GET /api/files
# over 10,000 files against find -printf; and the growth of the server's
# resident memory while it zips and sends 1 GiB.
source "$(dirname "$0")/common.sh"
binary=$1
size_mib=${BENCH_STORE_MIB:-1024}
runs=${BENCH_RUNS:-3}
bench_setup
start_tarnwell "$binary"
shared=$TARNWELL_HOME/Downloads/ServerUploads
www=$BENCH_TMP/www
mkdir -p "$www/dav" "$BENCH_TMP/chunks" "$BENCH_TMP/list"
chmod 777 "$www/dav"
start_nginx "$www" "location /dav/ { dav_methods PUT; create_full_put_path on; client_max_body_size 0; }"
T="http://127.0.0.1:$TARNWELL_PORT"
N="http://127.0.0.1:$NGINX_PORT"

# Seconds of the fastest of $runs runs of a command that prints curl's time_total.
best() {
  local best="" t
  for _ in $(seq "$runs"); do
    t=$("$@")
    best=$(python3 -c "import sys; a=sys.argv[1]; b=float(sys.argv[2]); print(b if not a else min(float(a), b))" "$best" "$t")
  done
  echo "$best"
}
mibps() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.0f}')" "$size_mib" "$1"; }

big=$BENCH_TMP/big.bin
head -c "$((size_mib << 20))" /dev/urandom > "$big"
small_mib=$(( size_mib < 100 ? size_mib : 100 ))
small=$BENCH_TMP/small.bin
head -c "$((small_mib << 20))" "$big" > "$small"
cp "$big" "$shared/big.bin"
cp "$big" "$www/big.bin"
split -b 10M -d -a 4 "$big" "$BENCH_TMP/chunks/part_"
sync

# ---- download -----------------------------------------------------------------
dl() { curl -s -o /dev/null -w '%{time_total}' "$1"; }
# Downloads are short; a few more runs steady the figure.
t_dl=$(runs=$((runs + 2)) best dl "$T/download/big.bin")
n_dl=$(runs=$((runs + 2)) best dl "$N/big.bin")
printf 'download %d MiB: TarnWell %.2fs (%s MiB/s), nginx %.2fs (%s MiB/s), ratio %s\n' \
  "$size_mib" "$t_dl" "$(mibps "$t_dl")" "$n_dl" "$(mibps "$n_dl")" "$(ratio "$n_dl" "$t_dl")"

# ---- uploads ------------------------------------------------------------------
# Browsers send no "Expect: 100-continue"; neither does this client. Each chunk
# streams from its file, as a browser sends a slice of a Blob.
config=$BENCH_TMP/chunks.curl
parts=("$BENCH_TMP"/chunks/part_*)
total=${#parts[@]}
chunk_config "$config" "$T/upload" chunked.bin "${parts[@]}"
up_chunks() {
  sed -i "s/X-File-Id: bench[0-9]*/X-File-Id: bench$RANDOM$RANDOM/" "$config"
  local start end
  start=$EPOCHREALTIME
  curl -s -K "$config" > /dev/null
  end=$EPOCHREALTIME
  cmp -s "$big" "$shared/chunked.bin" || { echo "the chunked upload was not joined whole" >&2; exit 1; }
  rm -f "$shared"/chunked*.bin
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$end"
}
up_multipart() {
  local file=${1:-$big} t
  t=$(curl -s -o /dev/null -w '%{time_total}' -H 'Expect:' -F "file=@$file;filename=multipart.bin" "$T/upload")
  rm -f "$shared"/multipart*.bin
  echo "$t"
}
up_put() {
  local file=${1:-$big} t
  t=$(curl -s -o /dev/null -w '%{time_total}' -H 'Expect:' -T "$file" "$N/dav/put.bin")
  rm -f "$www/dav/put.bin"
  echo "$t"
}
# The PUT and then `sync`, so that nginx's file is on the disk as TarnWell's is
# when it answers.
up_put_sync() {
  local file=${1:-$big} start end
  sync
  start=$EPOCHREALTIME
  curl -s -o /dev/null -H 'Expect:' -T "$file" "$N/dav/put.bin"
  sync
  end=$EPOCHREALTIME
  rm -f "$www/dav/put.bin"
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$start" "$end"
}
t_chunks=$(best up_chunks)
t_multi=$(best up_multipart)
n_put=$(best up_put)
n_put_sync=$(best up_put_sync)
printf 'upload %d MiB in %d chunks of 10 MiB, synced: TarnWell %.2fs (%s MiB/s), nginx PUT %.2fs (%s MiB/s), ratio %s; nginx PUT and sync %.2fs, ratio %s\n' \
  "$size_mib" "$total" "$t_chunks" "$(mibps "$t_chunks")" "$n_put" "$(mibps "$n_put")" "$(ratio "$n_put" "$t_chunks")" \
  "$n_put_sync" "$(ratio "$n_put_sync" "$t_chunks")"
printf 'upload %d MiB as one multipart body: TarnWell %.2fs (%s MiB/s), nginx PUT %.2fs, ratio %s\n' \
  "$size_mib" "$t_multi" "$(mibps "$t_multi")" "$n_put" "$(ratio "$n_put" "$t_multi")"
# A file of a size a page sends whole.
t_small=$(runs=$((runs + 2)) best up_multipart "$small")
n_small=$(runs=$((runs + 2)) best up_put "$small")
n_small_sync=$(runs=$((runs + 2)) best up_put_sync "$small")
printf 'upload %d MiB as one multipart body: TarnWell %.2fs (%s MiB/s), nginx PUT %.2fs, ratio %s; nginx PUT and sync %.2fs, ratio %s\n' \
  "$small_mib" "$t_small" "$(python3 -c "print(f'{$small_mib / $t_small:.0f}')")" "$n_small" "$(ratio "$n_small" "$t_small")" \
  "$n_small_sync" "$(ratio "$n_small_sync" "$t_small")"

# ---- listing ------------------------------------------------------------------
mkdir -p "$shared/../list_tmp"
rm -f "$shared/big.bin"
python3 - "$shared" <<'PY'
import os, sys
d = sys.argv[1]
exts = [".jpg", ".mp4", ".pdf", ".txt", ".zip", ".bin"]
for i in range(10000):
    with open(os.path.join(d, f"file_{i:05d}{exts[i % len(exts)]}"), "wb") as f:
        f.write(b"x" * (i % 100))
PY
list_ms=$(for _ in $(seq 30); do curl -s -o /dev/null -w '%{time_total}\n' "$T/api/files"; done | median)
find_ms=$(for _ in $(seq 30); do
  s=$EPOCHREALTIME; find "$shared" -maxdepth 1 -type f -printf '%f %s %T@\n' > /dev/null; e=$EPOCHREALTIME
  python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$s" "$e"
done | median)
count=$(curl -s "$T/api/files" | python3 -c "import json, sys; print(len(json.load(sys.stdin)))")
printf 'GET /api/files over %d files: median %.1f ms; find -printf over the same folder: %.1f ms\n' \
  "$count" "$(python3 -c "print($list_ms * 1000)")" "$(python3 -c "print($find_ms * 1000)")"
rm -f "$shared"/file_*

# ---- ZIP memory ---------------------------------------------------------------
# Four files of a quarter each, so the archive holds 1 GiB of incompressible data.
quarter=$((size_mib / 4))
for i in 1 2 3 4; do head -c "$((quarter << 20))" "$big" > "$shared/video$i.mp4"; done
before=$(rss_kb)
peak=$before
curl -s -o "$BENCH_TMP/out.zip" "$T/download-zip?files=video1.mp4,video2.mp4,video3.mp4,video4.mp4" &
zip_pid=$!
start=$EPOCHREALTIME
while kill -0 "$zip_pid" 2>/dev/null; do
  now=$(rss_kb); [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.05
done
end=$EPOCHREALTIME
zip_size=$(stat -c %s "$BENCH_TMP/out.zip")
printf 'ZIP of %d MiB (%d MiB archive) in %.1fs: resident memory %d MiB before, peak %d MiB, growth %.1f MiB\n' \
  "$((quarter * 4))" "$((zip_size >> 20))" "$(python3 -c "print($end - $start)")" "$((before >> 10))" \
  "$((peak >> 10))" "$(python3 -c "print(($peak - $before) / 1024)")"
