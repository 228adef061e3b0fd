#!/usr/bin/env bash
# The cost of building the pages that list the shared folder, each beside
# GET /api/files on the same 10,000 files in the same run: the dashboard
# (four rows, figures, QR code) and the history page (every file as a row).
source "$(dirname "$0")/common.sh"
binary=$1
files=${BENCH_PAGE_FILES:-10000}
runs=${BENCH_RUNS:-30}
bench_setup
start_tarnwell "$binary"
shared=$TARNWELL_HOME/Downloads/ServerUploads
T="http://127.0.0.1:$TARNWELL_PORT"

python3 - "$shared" "$files" <<'PY'
import os, sys
d, n = sys.argv[1], int(sys.argv[2])
exts = [".jpg", ".mp4", ".mp3", ".pdf", ".txt", ".zip", ".exe", ".bin"]
for i in range(n):
    with open(os.path.join(d, f"file_{i:05d}{exts[i % len(exts)]}"), "wb") as f:
        f.write(b"x" * (i % 100))
PY

median_ms() {
  for _ in $(seq "$runs"); do curl -s -o /dev/null -w '%{time_total}\n' "$1"; done |
    python3 -c "import sys, statistics; print(statistics.median(float(x) for x in sys.stdin.read().split()) * 1000)"
}
size_of() { curl -s -o /dev/null -w '%{size_download}' "$1"; }

curl -s -o /dev/null "$T/api/files"  # warm the directory cache
list=$(median_ms "$T/api/files")
dash=$(median_ms "$T/")
hist=$(median_ms "$T/history")
printf 'GET /api/files over %d files: median %.1f ms, %d bytes\n' "$files" "$list" "$(size_of "$T/api/files")"
printf 'dashboard over %d files: median %.1f ms, %d bytes, ratio to the listing %s (goal <= 1.5)\n' \
  "$files" "$dash" "$(size_of "$T/")" "$(ratio "$dash" "$list")"
printf 'history over %d files: median %.1f ms, %d bytes, ratio to the listing %s (goal <= 3)\n' \
  "$files" "$hist" "$(size_of "$T/history")" "$(ratio "$hist" "$list")"
printf 'send page: %d bytes; about page: %d bytes\n' "$(size_of "$T/send")" "$(size_of "$T/about")"
