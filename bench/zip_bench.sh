#!/usr/bin/env bash
# The selection ZIP beside plain downloads of the same files, in the same run:
# 1 GiB of media (four 256 MiB videos) as one archive against four downloads
# (time to the first byte, whole time, ratio), 200 text files (archive size
# against their size), the first thumbnail of a 60 s 1080p clip and of a PDF,
# the CPU that clients asking for one file many times and leaving at once
# cost, and the server's memory growth over all of it.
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

# Medians of five runs each, taken in turns so that both see the same machine.
media="video_1.mp4,video_2.mp4,video_3.mp4,video_4.mp4"
for _ in 1 2 3 4 5; do
  plain >> "$BENCH_TMP/plain"
  zip_of "$media" >> "$BENCH_TMP/zip"
done
plain_s=$(median < "$BENCH_TMP/plain")
first=$(awk '{print $1}' "$BENCH_TMP/zip" | median)
whole=$(awk '{print $2}' "$BENCH_TMP/zip" | median)
size=$(awk 'NR == 1 {print $3}' "$BENCH_TMP/zip")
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

ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 60 \
  -c:v libx264 -preset veryfast -pix_fmt yuv420p "$shared/clip_1080p.mp4"
python3 -c "print('%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj 3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF')" > "$shared/sample.pdf"
thumb() { curl -s -o /dev/null -w '%{http_code} %{time_total}\n' "$T/thumbnail/$1"; }
read -r code cold < <(thumb clip_1080p.mp4)
read -r _ warm < <(thumb clip_1080p.mp4)
printf 'thumbnail of a 60 s 1080p clip: HTTP %s, cold %.3fs (goal <= 0.5), cached %.3fs\n' "$code" "$cold" "$warm"
read -r code cold < <(thumb sample.pdf)
printf 'thumbnail of a PDF page: HTTP %s, cold %.3fs\n' "$code" "$cold"

# A 60 KB address naming one incompressible 1 MiB file 10 000 times, from
# clients that close at once: the server's CPU-seconds until it is idle again,
# for one such request and for 16 at once (one client's share of the handlers);
# then from a client that stays, the time to the head of that 10 GiB archive.
head -c $((1 << 20)) /dev/urandom > "$shared/n.bin"
abandoned_zips() {
  python3 - "$TARNWELL_PORT" "$TARNWELL_PID" "$1" <<'PY'
import socket, sys, time
port, pid, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
stay = count == 0
def cpu():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100.0
target = "/download-zip?files=" + ",".join(["n.bin"] * 10000)
request = ("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").encode()
start_cpu, start = cpu(), time.monotonic()
if stay:
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    head = b""
    while b"\r\n\r\n" not in head:
        piece = s.recv(65536)
        if not piece:
            break
        head += piece
    print(f"{time.monotonic() - start:.2f} {head.split(b' ')[1].decode()}")
    s.close()
    sys.exit(0)
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    s.close()
# Idle again: no CPU time taken over a whole half second.
last, idle_since = cpu(), time.monotonic()
while time.monotonic() - idle_since < 0.5 and time.monotonic() - start < 300:
    time.sleep(0.1)
    now = cpu()
    if now != last:
        last, idle_since = now, time.monotonic()
print(f"{last - start_cpu:.2f} {idle_since - start:.2f} {len(target)}")
PY
}
read -r one_cpu one_wall length < <(abandoned_zips 1)
read -r many_cpu many_wall _ < <(abandoned_zips 16)
read -r head_s status < <(abandoned_zips 0)
printf 'ZIP of one 1 MiB file named 10000 times (%d-byte address), client gone at once: 1 request %.2f CPU-s in %.2fs, 16 at once %.2f CPU-s in %.2fs; a client that stays gets HTTP %s after %.2fs\n' \
  "$length" "$one_cpu" "$one_wall" "$many_cpu" "$many_wall" "$status" "$head_s"
rm -f "$shared/n.bin"

peak=$(peak_rss_kb)
printf 'server memory: %d MiB before, peak %d MiB, growth %.1f MiB (goal <= 64)\n' \
  "$((before >> 10))" "$((peak >> 10))" "$(python3 -c "print(($peak - $before) / 1024)")"
