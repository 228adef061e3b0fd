#!/usr/bin/env bash
# The server tools against the command-line programs doing the same work, in
# the same run: merging (qpdf), rendering (mutool draw), background removal and
# watermarking of a 24-megapixel photo (vips), plus the server's memory while
# splitting a large PDF and rendering many pages, and images to PDF.
set -euo pipefail
binary=$1
source "$(dirname "$0")/common.sh"

for tool in qpdf mutool vips curl python3; do
  command -v "$tool" >/dev/null || { echo "tools_bench: $tool is missing, skipped"; exit 0; }
done

bench_setup
start_tarnwell "$binary"
work=$BENCH_TMP/work
mkdir -p "$work"
url="http://127.0.0.1:$TARNWELL_PORT"

# ---- fixtures ----------------------------------------------------------------
# A page of text drawn by mutool; documents of n such pages.
printf 'BT /F1 11 Tf 72 720 Td (TarnWell benchmark page) Tj ET\n0 0 1 rg 72 72 300 300 re f\n' > "$work/page.txt"
make_pdf() {  # pages file
  local args=()
  for _ in $(seq "$1"); do args+=("$work/page.txt"); done
  mutool create -o "$2" "${args[@]}"
}
make_pdf 10 "$work/ten.pdf"
make_pdf 50 "$work/fifty.pdf"
for i in $(seq 100); do cp "$work/ten.pdf" "$work/m$i.pdf"; done
vips gaussnoise "$work/noise.v" 6000 4000 --mean 128 --sigma 30
vips bandjoin "$work/noise.v $work/noise.v $work/noise.v" "$work/rgb.v"
vips copy "$work/rgb.v" "$work/photo.jpg[Q=90]" --interpretation srgb

# ---- merge 100 PDFs of 10 pages ---------------------------------------------
form=()
for i in $(seq 100); do form+=(-F "files=@$work/m$i.pdf;type=application/pdf"); done
ours=$(seconds curl -sf -o "$work/merged.pdf" "${form[@]}" "$url/api/tools/merge-pdf")
files=(); for i in $(seq 100); do files+=("$work/m$i.pdf"); done
theirs=$(seconds qpdf --empty --pages "${files[@]}" -- "$work/qpdf-merged.pdf")
echo "merge 100 x 10 pages: ${ours}s, qpdf ${theirs}s, ratio $(ratio "$ours" "$theirs") (goal <= 1.2)"

# ---- PDF to image, 50 Letter pages ------------------------------------------
ours=$(seconds curl -sf -o "$work/images.zip" -F "file=@$work/fifty.pdf" "$url/api/tools/pdf-to-image")
theirs=$(seconds mutool draw -r 144 -o "$work/page-%d.png" "$work/fifty.pdf")
echo "render 50 Letter pages: ${ours}s, mutool draw ${theirs}s, ratio $(ratio "$ours" "$theirs") (goal <= 1.2)"

# ---- background removal and watermark of a 24-megapixel JPEG -----------------
python3 - "$work" <<'PY'
import base64, json, sys
work = sys.argv[1]
data = base64.b64encode(open(f"{work}/photo.jpg", "rb").read()).decode()
url = "data:image/jpeg;base64," + data
json.dump({"file_data_url": url, "filename": "photo.jpg"}, open(f"{work}/bg.json", "w"))
json.dump({"file_data_url": url, "filename": "photo.jpg", "watermark_text": "TarnWell"}, open(f"{work}/wm.json", "w"))
PY
reset_peak
ours=$(seconds curl -sf -o "$work/nobg.png" -H 'Content-Type: application/json' --data-binary "@$work/bg.json" "$url/api/tools/remove-background")
theirs=$(seconds sh -c "vips colourspace '$work/photo.jpg' '$work/t1.v' srgb && vips bandjoin_const '$work/t1.v' '$work/t2.v' 255 && vips copy '$work/t2.v' '$work/vips-nobg.png'")
echo "background removal 24 MP: ${ours}s, vips ${theirs}s, ratio $(ratio "$ours" "$theirs") (goal <= 1.5), server peak RSS $(( $(peak_rss_kb) / 1024 )) MiB"
before=$(rss_kb)
reset_peak
ours=$(seconds curl -sf -o "$work/wm.jpg" -H 'Content-Type: application/json' --data-binary "@$work/wm.json" "$url/api/tools/add-watermark")
theirs=$(seconds sh -c "vips text '$work/txt.v' TarnWell --font 'Liberation Sans 136px' && vips embed '$work/txt.v' '$work/txt2.v' 5800 3800 6000 4000 && vips linear '$work/txt2.v' '$work/a.v' 0.0013 0 && vips composite2 '$work/photo.jpg' '$work/txt2.v' '$work/vips-wm.jpg[Q=95]' over")
echo "watermark 24 MP: ${ours}s, vips ${theirs}s, ratio $(ratio "$ours" "$theirs") (goal <= 1.5), server peak RSS $(( $(peak_rss_kb) / 1024 )) MiB (was $(( before / 1024 )) MiB)"
sleep 0.5
echo "server RSS once the 24 MP requests are done: $(( $(rss_kb) / 1024 )) MiB"

# ---- memory while splitting a large PDF and rendering 200 pages -------------
# A PDF of about 500 MiB: pages carrying big incompressible image streams.
python3 - "$work/big.pdf" <<'PY'
import os, sys
out = open(sys.argv[1], "wb")
pages, size = 100, 5 * 1024 * 1024
offsets, body = [], []
def obj(n, data):
    offsets.append(out.tell()); out.write(f"{n} 0 obj\n".encode()); out.write(data); out.write(b"\nendobj\n")
out.write(b"%PDF-1.4\n")
obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
kids = " ".join(f"{3 + 2 * i} 0 R" for i in range(pages))
obj(2, f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>".encode())
for i in range(pages):
    obj(3 + 2 * i, f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents {4 + 2 * i} 0 R >>".encode())
    data = os.urandom(size)
    offsets.append(out.tell())
    out.write(f"{4 + 2 * i} 0 obj\n<< /Length {size} >>\nstream\n".encode()); out.write(data); out.write(b"\nendstream\nendobj\n")
xref = out.tell()
out.write(f"xref\n0 {len(offsets) + 1}\n0000000000 65535 f \n".encode())
for o in offsets: out.write(f"{o:010d} 00000 n \n".encode())
out.write(f"trailer << /Size {len(offsets) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode())
PY
make_pdf 200 "$work/twohundred.pdf"
base=$(rss_kb)
reset_peak
curl -sf -o "$work/split.zip" -F "file=@$work/big.pdf" -F "ranges=1-50,51-100" "$url/api/tools/split-pdf"
after_split=$(peak_rss_kb)
base2=$(rss_kb)
reset_peak
curl -sf -o "$work/render.zip" -F "file=@$work/twohundred.pdf" "$url/api/tools/pdf-to-image"
after_render=$(peak_rss_kb)
echo "split $(( $(stat -c %s "$work/big.pdf") / 1048576 )) MiB PDF: server peak RSS growth $(( (after_split - base) / 1024 )) MiB; render 200 pages: peak RSS growth $(( (after_render - base2) / 1024 )) MiB (goal <= 256)"

# ---- images to PDF: 50 photos of 12 megapixels --------------------------------
vips crop "$work/photo.jpg" "$work/p12.jpg[Q=90]" 0 0 4000 3000
python3 - "$work" <<'PY'
import base64, json, sys
work = sys.argv[1]
url = "data:image/jpeg;base64," + base64.b64encode(open(f"{work}/p12.jpg", "rb").read()).decode()
with open(f"{work}/i2p.json", "w") as f:
    f.write('{"page_size": "a4", "images": [')
    f.write(",".join(json.dumps(url) for _ in range(50)))
    f.write("]}")
PY
before=$(rss_kb)
reset_peak
ours=$(seconds curl -sf -o "$work/photos.pdf" -H 'Content-Type: application/json' --data-binary "@$work/i2p.json" "$url/api/tools/images-to-pdf")
echo "images to PDF, 50 x 12 MP: ${ours}s, PDF $(( $(stat -c %s "$work/photos.pdf") / 1048576 )) MiB, server peak RSS $(( $(peak_rss_kb) / 1024 )) MiB (before $(( before / 1024 )) MiB)"
