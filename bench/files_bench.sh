#!/usr/bin/env bash
# The files page's two economies, each beside the figure without it in the
# same run: thumbnails against whole photos for a grid of 200 photos of
# 4000 x 3000 (bytes, cold and warm time, server memory while four requests
# make thumbnails at a time), and an unchanged poll of a 10,000-file listing
# with its ETag against without.
source "$(dirname "$0")/common.sh"
binary=$1
photos=${BENCH_PHOTOS:-200}
bench_setup
start_tarnwell "$binary"
shared=$TARNWELL_HOME/Downloads/ServerUploads
T="http://127.0.0.1:$TARNWELL_PORT"

# ---- thumbnails ---------------------------------------------------------------
vips gaussnoise "$BENCH_TMP/noise.v" 4000 3000 --sigma 40 --mean 128
vips cast "$BENCH_TMP/noise.v" "$BENCH_TMP/photo.jpg[Q=85]" uchar
photo_bytes=$(stat -c %s "$BENCH_TMP/photo.jpg")
for i in $(seq -w 1 "$photos"); do cp "$BENCH_TMP/photo.jpg" "$shared/photo_$i.jpg"; done
ls "$shared" | grep '^photo_' > "$BENCH_TMP/names"

# Fetches every thumbnail, four at a time; prints seconds and total bytes.
grid() {
  local start end
  start=$EPOCHREALTIME
  xargs -P 4 -I{} curl -s -o /dev/null -w '%{size_download}\n' "$T/thumbnail/{}" < "$BENCH_TMP/names" > "$BENCH_TMP/sizes"
  end=$EPOCHREALTIME
  python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}', sum(int(x) for x in open(sys.argv[3])))" \
    "$start" "$end" "$BENCH_TMP/sizes"
}
before=$(rss_kb)
peak=$before
grid > "$BENCH_TMP/cold" &
grid_pid=$!
while kill -0 "$grid_pid" 2>/dev/null; do
  now=$(rss_kb); [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.05
done
read -r cold_s thumb_bytes < "$BENCH_TMP/cold"
read -r warm_s _ < <(grid)
full_bytes=$((photo_bytes * photos))
printf 'grid of %d photos (%d bytes each): thumbnails %d bytes against %d whole, %.2f%% (goal <= 2%%)\n' \
  "$photos" "$photo_bytes" "$thumb_bytes" "$full_bytes" "$(python3 -c "print($thumb_bytes / $full_bytes * 100)")"
printf 'first full grid (cold cache) %ss, second (warm) %ss, ratio %s\n' "$cold_s" "$warm_s" "$(ratio "$cold_s" "$warm_s")"
printf 'server memory while making them: %d MiB before, peak %d MiB, growth %.1f MiB (goal <= 256)\n' \
  "$((before >> 10))" "$((peak >> 10))" "$(python3 -c "print(($peak - $before) / 1024)")"
rm -f "$shared"/photo_*

# ---- unchanged polls --------------------------------------------------------
python3 - "$shared" <<'PY'
import os, sys
d = sys.argv[1]
for i in range(10000):
    with open(os.path.join(d, f"file_{i:05d}.txt"), "wb") as f:
        f.write(b"x" * (i % 100))
PY
wire() { curl -s -o /dev/null -w '%{size_header} %{size_download} %{http_code}\n' "$@"; }
tag=$(curl -s -D - -o /dev/null "$T/api/files" | awk 'tolower($1) == "etag:" {print $2}' | tr -d '\r')
read -r h_plain b_plain _ < <(wire "$T/api/files?t=1")
read -r h_tag b_tag code < <(wire -H "If-None-Match: $tag" "$T/api/files?t=2")
printf 'unchanged poll of 10000 files: %d bytes without the ETag, %d bytes with it (HTTP %s; goal under 1024)\n' \
  "$((h_plain + b_plain))" "$((h_tag + b_tag))" "$code"
