#!/usr/bin/env bash
# The selection ZIP beside plain downloads of the same files, in the same run:
# 1 GiB of media (four 256 MiB videos) as one archive against four downloads
# (time to the first byte, whole time, ratio), 200 text files (archive size
# against their size), and the server's memory growth over all of it.
source "$(dirname "$0")/common.sh"
binary=$1
bench_setup
start_tarnwell "$binary"
shared=$TARNWELL_HOME/Downloads/ServerUploads
T="http://127.0.0.1:$TARNWELL_PORT"
before=$(rss_kb)
reset_peak

for i in 1 2 3 4; do head -c $((256 << 20)) /dev/urandom > "$shared/video_$i.mp4"; done
# Warm the page cache the same way for both.
cat "$shared"/video_*.mp4 > /dev/null

plain() {
  local t0 t1
  t0=$EPOCHREALTIME
  for i in 1 2 3 4; do curl -s -o /dev/null "$T/download/video_$i.mp4"; done
  t1=$EPOCHREALTIME
  python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$t0" "$t1"
}
zip_of() { curl -s -o /dev/null -w '%{time_starttransfer} %{time_total} %{size_download}\n' "$T/download-zip?files=$1"; }

plain_s=$(for _ in 1 2 3; do plain; done | median)
read -r first whole size < <(zip_of "video_1.mp4,video_2.mp4,video_3.mp4,video_4.mp4")
printf 'ZIP of 1 GiB of media (%d bytes): first byte %.3fs (goal <= 0.5), whole %.3fs against %.3fs for plain downloads, ratio %s (goal <= 1.3)\n' \
  "$size" "$first" "$whole" "$plain_s" "$(ratio "$whole" "$plain_s")"
rm -f "$shared"/video_*.mp4

python3 - "$shared" <<'PY'
import os, random, sys
words = open("/usr/share/dict/words").read().split() if os.path.exists("/usr/share/dict/words") else \
    ("the file server shares one folder with the phones and tablets on a local network where every upload "
     "arrives in chunks and is joined in order before it is listed for download").split()
rng = random.Random(7)
for i in range(200):
    lines = []
    for _ in range(rng.randint(200, 2000)):
        lines.append(" ".join(rng.choice(words) for _ in range(rng.randint(4, 14))))
    with open(os.path.join(sys.argv[1], f"notes_{i:03d}.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
PY
text_bytes=$(cat "$shared"/notes_*.txt | wc -c)
names=$(cd "$shared" && ls notes_*.txt | paste -sd, -)
read -r first whole size < <(zip_of "$names")
printf 'ZIP of 200 text files: %d bytes of %d, %.1f%% (goal <= 40%%), first byte %.3fs, whole %.3fs\n' \
  "$size" "$text_bytes" "$(python3 -c "print($size / $text_bytes * 100)")" "$first" "$whole"

peak=$(peak_rss_kb)
printf 'server memory: %d MiB before, peak %d MiB, growth %.1f MiB (goal <= 64)\n' \
  "$((before >> 10))" "$((peak >> 10))" "$(python3 -c "print(($peak - $before) / 1024)")"
