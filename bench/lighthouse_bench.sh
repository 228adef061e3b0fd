#!/usr/bin/env bash
# Lighthouse's accessibility and performance scores (mobile: a phone's screen,
# a slow processor and network simulated) of the dashboard, files, send and
# chat pages in Debian's chromium, with a few files in the shared folder. The
# audits that score below full marks are named under each page.
source "$(dirname "$0")/common.sh"
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
lh=$here/lighthouse
browser=$here/../tests/browser
skip() { echo "lighthouse: skipped ($1)"; exit 0; }
chromium=$(command -v chromium || command -v chromium-browser || command -v google-chrome) || skip "no chromium on PATH"
[ "$lh/node_modules/.package-lock.json" -nt "$lh/package-lock.json" ] ||
  (cd "$lh" && npm ci --no-audit --no-fund --silent) 2>/dev/null || skip "npm could not install lighthouse"
[ "$browser/node_modules/.package-lock.json" -nt "$browser/package-lock.json" ] ||
  (cd "$browser" && npm ci --no-audit --no-fund --silent) 2>/dev/null || skip "npm could not install Node.js"
bench_setup
start_tarnwell "$binary"
shared=$TARNWELL_HOME/Downloads/ServerUploads
mkdir -p "$shared"
for name in holiday.jpg clip.mp4 report.pdf notes.txt backup.zip; do head -c 4096 /dev/urandom > "$shared/$name"; done

for page in dashboard:/ files:/files send:/send chat:/chat; do
  name=${page%%:*}
  path=${page#*:}
  report=$BENCH_TMP/$name.json
  CHROME_PATH=$chromium "$here/../scripts/browser-node" "$lh/node_modules/lighthouse/cli/index.js" \
    "http://127.0.0.1:$TARNWELL_PORT$path" --quiet --only-categories=accessibility,performance \
    --output=json --output-path="$report" \
    --chrome-flags="--headless=new --no-sandbox --disable-gpu --no-first-run" > "$BENCH_TMP/$name.log" 2>&1 ||
    { echo "$name: lighthouse failed"; tail -3 "$BENCH_TMP/$name.log"; continue; }
  python3 - "$name" "$report" <<'PY'
import json, sys
name, path = sys.argv[1], sys.argv[2]
r = json.load(open(path))
cat = r["categories"]
a = round(cat["accessibility"]["score"] * 100)
p = round(cat["performance"]["score"] * 100)
au = r["audits"]
print(f"{name}: accessibility {a}, performance {p} "
      f"(first contentful paint {au['first-contentful-paint']['displayValue']}, "
      f"largest {au['largest-contentful-paint']['displayValue']}, "
      f"blocking {au['total-blocking-time']['displayValue']}, layout shift {au['cumulative-layout-shift']['displayValue']})")
for key in ("accessibility", "performance"):
    for ref in cat[key]["auditRefs"]:
        audit = au[ref["id"]]
        if ref["weight"] > 0 and audit.get("score") is not None and audit["score"] < 1:
            print(f"  {key}: {ref['id']} scores {audit['score']:.2f} ({audit['title']})")
PY
done
