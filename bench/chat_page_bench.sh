#!/usr/bin/env bash
# The bytes an idle chat page fetches per minute with 300 messages in the open
# conversation (partner list and conversation every 4 s, incoming poll every
# second, the sidebar notifier every 5 s; an unchanged conversation answers
# 304), beside the size of one conversation reply, measured in the same run.
source "$(dirname "$0")/common.sh"
binary=$1
seconds=${BENCH_CHAT_IDLE_SECONDS:-60}
here=$(cd "$(dirname "$0")" && pwd)
browser=$here/../tests/browser
[ "$browser/node_modules/.package-lock.json" -nt "$browser/package-lock.json" ] ||
  (cd "$browser" && npm ci --no-audit --no-fund --silent)
bench_setup
data=$BENCH_TMP/appdata/Tarnwell
mkdir -p "$data"
UA="chat-page-bench/1.0"

python3 - "$data/chat_messages.json" "$UA" > "$BENCH_TMP/partner" <<'PY'
import hashlib, json, sys, time
path, ua = sys.argv[1], sys.argv[2]
def fp(ip, agent): return ip + "|" + hashlib.sha256(f"{ip}|{agent}".encode()).hexdigest()[:16]
me = fp("127.0.0.1", ua)
partner = fp("192.168.1.50", "Mozilla/5.0 (Linux; Android 13) Chrome/120")
start = time.time() - 1000
records = []
for i in range(300):
    a, b = (me, partner) if i % 2 else (partner, me)
    t = start + i
    records.append({"id": f"{i:032x}", "from_fingerprint": a, "to_fingerprint": b,
                    "text": f"message {i} " + "lorem ipsum dolor sit amet " * 3, "media": None,
                    "sent_at": time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(t)), "timestamp": t,
                    "delivered_at": t + 1, "read_at": t + 2})
with open(path, "w") as f:
    json.dump(records, f, indent=2, ensure_ascii=False)
print(partner)
PY
partner=$(cat "$BENCH_TMP/partner")
start_tarnwell "$binary"
T="http://127.0.0.1:$TARNWELL_PORT"
one=$(curl -s -o /dev/null -A "$UA" -w '%{size_download}' "$T/api/chat/messages?with=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$partner")")
echo "one conversation reply with 300 messages: $one bytes"
ONE_REPLY=$one "$here/../scripts/browser-node" "$here/chat_page_idle.mjs" "$TARNWELL_PORT" "$UA" "$partner" "$seconds"
