#!/usr/bin/env bash
# Office documents and video through the server against the same LibreOffice
# and FFmpeg commands run by hand, in the same run: a 20-page Word document
# (alone and four at once), and compression, blur and audio extraction of a
# 60 s 1080p clip with the server's memory growth.
set -euo pipefail
binary=$1
source "$(dirname "$0")/common.sh"

for tool in soffice ffmpeg curl python3; do
  command -v "$tool" >/dev/null || { echo "office_video_bench: $tool is missing, skipped"; exit 0; }
done

bench_setup
start_tarnwell "$binary"
work=$BENCH_TMP/work
mkdir -p "$work"
url="http://127.0.0.1:$TARNWELL_PORT"

# ---- a 20-page Word document, made by LibreOffice from HTML ------------------
python3 - "$work/report.html" <<'PY'
import sys
pages = []
for n in range(1, 21):
    brk = ' style="page-break-before: always"' if n > 1 else ''
    body = " ".join(f"Paragraph {i} of page {n} of the TarnWell benchmark report." for i in range(40))
    pages.append(f"<h1{brk}>Page {n}</h1><p>{body}</p>")
open(sys.argv[1], "w").write("<html><body>" + "".join(pages) + "</body></html>")
PY
soffice -env:UserInstallation="file://$work/profile-fixture" --headless --convert-to 'docx:MS Word 2007 XML' \
  --outdir "$work" "$work/report.html" >/dev/null 2>&1

ours=$(seconds curl -sf -o "$work/ours.pdf" -F "file=@$work/report.docx" "$url/api/tools/word-to-pdf")
# By hand with a fresh profile, as the server gives each run.
theirs=$(seconds soffice -env:UserInstallation="file://$work/profile-$RANDOM" --headless --convert-to pdf \
  --outdir "$work/by-hand" "$work/report.docx")
echo "Word to PDF, 20 pages: ${ours}s, soffice ${theirs}s, ratio $(ratio "$ours" "$theirs") (goal <= 1.1)"

t0=$(date +%s.%N)
pids=()
for i in 1 2 3 4; do
  curl -sf -o "$work/four-$i.pdf" -F "file=@$work/report.docx" "$url/api/tools/word-to-pdf" &
  pids+=($!)
done
ok=0
for pid in "${pids[@]}"; do wait "$pid" && ok=$((ok + 1)); done
t1=$(date +%s.%N)
echo "Word to PDF, four at once: $ok of 4 succeeded in $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')s"

# ---- a 60 s 1080p clip with sound ------------------------------------------
ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=60 -f lavfi -i sine=frequency=440:duration=60 \
  -c:v libx264 -preset ultrafast -crf 18 -pix_fmt yuv420p -c:a aac "$work/clip.mp4"
guard=(-protocol_whitelist file -format_whitelist mov)
graph="[0:v]split[ov][iv];[iv]crop=400:300:600:300,boxblur=18:1[fv];[ov][fv]overlay=600:300[outv]"

# The clip's upload alone: a form the blur refuses only after it has read it
# whole ("Invalid rectangle or blur value"), so nothing else is timed.
upload_only() { curl -s -o /dev/null -F "file=@$work/clip.mp4" -F x=abc "$url/api/tools/video-blur"; }
uploads=$(for _ in 1 2 3 4 5; do seconds upload_only; echo; done | median)
# The same upload to a peer that only reads it and answers: what sending the
# clip costs the client and the loopback, whatever the server does.
sink_port=$(free_port)
python3 - "$sink_port" <<'PY' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
buf = bytearray(1 << 20)
while True:
    c, _ = s.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        data += c.recv(65536)
    head, _, rest = data.partition(b"\r\n\r\n")
    length = next(int(l.split(b":")[1]) for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:"))
    if b"100-continue" in head.lower():
        c.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
    got = len(rest)
    while got < length:
        n = c.recv_into(buf)
        if not n:
            break
        got += n
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    c.close()
PY
BENCH_PIDS+=($!)
sleep 0.5
sink_upload() { curl -s -o /dev/null -F "file=@$work/clip.mp4" -F x=abc "http://127.0.0.1:$sink_port/"; }
sinks=$(for _ in 1 2 3 4 5; do seconds sink_upload; echo; done | median)
echo "the clip's upload alone ($(( $(stat -c %s "$work/clip.mp4") / 1048576 )) MiB): ${uploads}s;" \
  "to a peer that only reads it ${sinks}s"

# Ours and by hand in turn, PAIRS times; the median of the pairs' ratios.
run_video() {  # label, pairs, endpoint, fields..., --, ffmpeg arguments...
  local label=$1 pairs=$2 endpoint=$3; shift 3
  local fields=()
  while [ "$1" != -- ]; do fields+=(-F "$1"); shift; done
  shift
  local before peak growth=0 ours=() theirs=() ratios=() i
  for ((i = 0; i < pairs; i++)); do
    before=$(rss_kb)
    reset_peak
    ours+=("$(seconds curl -sf -o "$work/out-$label" -F "file=@$work/clip.mp4" "${fields[@]}" "$url/api/tools/$endpoint")")
    peak=$(peak_rss_kb)
    (( (peak - before) / 1024 > growth )) && growth=$(( (peak - before) / 1024 ))
    theirs+=("$(seconds ffmpeg "$@")")
    ratios+=("$(ratio "${ours[-1]}" "${theirs[-1]}")")
  done
  local o t r
  o=$(printf '%s\n' "${ours[@]}" | median)
  t=$(printf '%s\n' "${theirs[@]}" | median)
  r=$(printf '%s\n' "${ratios[@]}" | median)
  local spread
  spread=$(printf '%s\n' "${ratios[@]}" | sort -g | sed -n '1p;$p' | paste -sd- -)
  echo "$label, 60 s 1080p ($pairs pairs, medians): ${o}s, ffmpeg ${t}s, ratio $r ($spread) (goal <= 1.05);" \
    "against the upload plus ffmpeg $(ratio "$o" "$(awk -v a="$t" -v b="$uploads" 'BEGIN { print a + b }')");" \
    "server RSS growth $growth MiB (goal <= 64)"
}

run_video compressor 3 video-compressor level=medium -- -y "${guard[@]}" -i "$work/clip.mp4" -c:v libx264 \
  -preset medium -crf 31 -c:a aac -b:a 128k -movflags +faststart "$work/hand-compressed.mp4"
run_video blur 3 video-blur x=600 y=300 w=400 h=300 blur=18 -- -y -hide_banner -loglevel error "${guard[@]}" \
  -i "$work/clip.mp4" -filter_complex "$graph" -map '[outv]' -map '0:a?' -c:v libx264 -preset medium -crf 23 \
  -c:a copy -movflags +faststart "$work/hand-blurred.mp4"
run_video audio 7 extract-audio format=mp3 -- -y "${guard[@]}" -i "$work/clip.mp4" -vn -acodec libmp3lame -q:a 2 \
  "$work/hand-audio.mp3"
