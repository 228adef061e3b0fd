#!/usr/bin/env bash
# The chat store under load, with 5000 stored messages between the caller and
# 20 partners: the server-side time of GET /api/chat/incoming (the poll every
# open chat page sends each second) and of POST /api/chat/send (which rewrites
# the whole file), the latter beside writing and syncing a file of the same
# size on the same disk; then 50 concurrent senders for 10 s, a hard kill and a
# restart, checking that every acknowledged message is in the file.
source "$(dirname "$0")/common.sh"
binary=$1
polls=${BENCH_CHAT_POLLS:-300}
sends=${BENCH_CHAT_SENDS:-60}
senders=${BENCH_CHAT_SENDERS:-50}
seconds=${BENCH_CHAT_SECONDS:-10}
upload_mib=${BENCH_CHAT_UPLOAD_MIB:-512}
bench_setup
data=$BENCH_TMP/appdata/Tarnwell
mkdir -p "$data"
UA="chat-bench/1.0"

# The stored history: 5000 messages, alternating directions, ~120 characters each.
python3 - "$data/chat_messages.json" "$UA" <<'PY'
import hashlib, json, sys, time
path, ua = sys.argv[1], sys.argv[2]
def fp(ip, agent): return ip + "|" + hashlib.sha256(f"{ip}|{agent}".encode()).hexdigest()[:16]
me = fp("127.0.0.1", ua)
partners = [fp(f"192.168.1.{10 + i}", "Mozilla/5.0 (Linux; Android 13) Chrome/120") for i in range(20)]
start = time.time() - 5000
records = []
for i in range(5000):
    p = partners[i % 20]
    a, b = (me, p) if i % 2 else (p, me)
    t = start + i
    records.append({"id": f"{i:032x}", "from_fingerprint": a, "to_fingerprint": b,
                    "text": f"message {i} " + "lorem ipsum dolor sit amet " * 4, "media": None,
                    "sent_at": time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(t)), "timestamp": t,
                    "forwarded": False, "forward_source_id": "", "delivered_at": t + 1})
with open(path, "w") as f:
    json.dump(records, f, indent=2, ensure_ascii=False)
print(partners[0], file=open(path + ".partner", "w"))
PY
partner=$(cat "$data/chat_messages.json.partner"); rm "$data/chat_messages.json.partner"
start_tarnwell "$binary"
T="http://127.0.0.1:$TARNWELL_PORT"

# Server time of one request: first response byte minus request sent (curl's
# time_starttransfer - time_pretransfer), median over many requests of one curl.
median_server_ms() {
  python3 -c "
import statistics, sys
v = [float(b) - float(a) for a, b in (l.split() for l in sys.stdin if l.strip())]
print(f'{statistics.median(v) * 1000:.3f}')"
}
poll_ms() {
  local since=$1 config=$BENCH_TMP/poll.curl
  : > "$config"
  for i in $(seq "$polls"); do
    [ "$i" -gt 1 ] && echo "next" >> "$config"
    printf 'url = "%s/api/chat/incoming?since=%s"\noutput = "/dev/null"\nuser-agent = "%s"\nwrite-out = "%%{time_pretransfer} %%{time_starttransfer}\\n"\n' \
      "$T" "$since" "$UA" >> "$config"
  done
  curl -s -K "$config" | median_server_ms
}
newest=$(python3 -c "import json; print(repr(max(m['timestamp'] for m in json.load(open('$data/chat_messages.json')))))")
poll_idle=$(poll_ms "$newest")
poll_full=$(poll_ms 0)
printf 'GET /api/chat/incoming over 5000 messages: median %s ms with nothing new, %s ms returning the newest 100 (goal <= 1 ms)\n' \
  "$poll_idle" "$poll_full"

# ---- send against write + fsync of a file of the same size ---------------------
# Taken in turns, so that both see the disk in the same state: one send (time
# from the request written to the first byte of the answer), then one write and
# fsync of a file as large as chat_messages.json is at that moment.
read -r send_ms sync_ms size < <(python3 - "$TARNWELL_PORT" "$UA" "$partner" "$sends" "$data" <<'PY'
import json, os, socket, statistics, sys, time
port, ua, partner, runs, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
messages = os.path.join(folder, "chat_messages.json")
reference = os.path.join(folder, "reference.bin")
def send(i):
    body = json.dumps({"to_fingerprint": partner, "text": f"bench send {i} lorem ipsum dolor sit amet"}).encode()
    head = (f"POST /api/chat/send HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: {ua}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
    s = socket.create_connection(("127.0.0.1", port))
    t = time.perf_counter()
    s.sendall(head + body)
    first = s.recv(1)
    elapsed = time.perf_counter() - t
    rest = b""
    while chunk := s.recv(65536): rest += chunk
    s.close()
    if not (first + rest).startswith(b"HTTP/1.0 200"): raise SystemExit("send failed: " + (first + rest)[:200].decode())
    return elapsed
def write_sync(size):
    blob = os.urandom(size)
    t = time.perf_counter()
    with open(reference, "wb") as f:
        f.write(blob)
        f.flush()
        os.fsync(f.fileno())
    return time.perf_counter() - t
sends, syncs = [], []
for i in range(runs):
    sends.append(send(i))
    syncs.append(write_sync(os.path.getsize(messages)))
os.remove(reference)
print(f"{statistics.median(sends) * 1000:.3f} {statistics.median(syncs) * 1000:.3f} {os.path.getsize(messages)}")
PY
)
printf 'POST /api/chat/send rewriting %d KiB: median %s ms; write + fsync of %d KiB on the same disk: %s ms; ratio %s (goal <= 1.5)\n' \
  "$((size >> 10))" "$send_ms" "$((size >> 10))" "$sync_ms" "$(ratio "$send_ms" "$sync_ms")"

# ---- concurrent senders, a hard kill, a restart ----------------------------------
acked=$BENCH_TMP/acked.txt
counts=$(python3 - "$TARNWELL_PORT" "$partner" "$senders" "$seconds" "$acked" <<'PY'
import http.client, json, sys, threading, time
port, partner, senders, seconds, out = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
acked, failed, lock = [], [0], threading.Lock()
end = time.time() + seconds
def sender(n):
    k = 0
    while time.time() < end:
        k += 1
        body = json.dumps({"to_fingerprint": partner, "text": f"sender {n} message {k}"})
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            c.request("POST", "/api/chat/send", body, {"Content-Type": "application/json", "User-Agent": f"sender-{n}"})
            r = c.getresponse()
            reply = json.loads(r.read())
            c.close()
            if r.status == 200 and reply.get("success"):
                with lock: acked.append(reply["message"]["id"])
            else:
                with lock: failed[0] += 1
        except Exception:
            with lock: failed[0] += 1
threads = [threading.Thread(target=sender, args=(n,)) for n in range(senders)]
for t in threads: t.start()
for t in threads: t.join()
with open(out, "w") as f: f.write("\n".join(acked))
print(f"{len(acked)} {failed[0]}")
PY
)
read -r _ n_failed <<<"$counts"
kill -9 "$TARNWELL_PID"
wait "$TARNWELL_PID" 2>/dev/null || true
start_tarnwell "$binary"
T="http://127.0.0.1:$TARNWELL_PORT"
result=$(python3 - "$data/chat_messages.json" "$acked" <<'PY'
import json, sys
stored = [m["id"] for m in json.load(open(sys.argv[1]))]
acked = open(sys.argv[2]).read().split()
present = set(stored)
# The store keeps the newest 5000: only acknowledgements among those can be asked for.
expected = acked[-5000:]
lost = sum(1 for i in expected if i not in present)
print(f"{len(acked)} {lost} {len(stored)}")
PY
)
read -r acked_count lost stored_count <<<"$result"
users=$(curl -s -A "$UA" "$T/api/chat/users" | python3 -c "import json, sys; print(len(json.load(sys.stdin)['users']))")
printf '%d senders for %ds: %d messages acknowledged (%.0f/s), %s failed requests; after kill -9 and restart: %d stored, %d acknowledged messages lost, %d partners listed\n' \
  "$senders" "$seconds" "$acked_count" "$(python3 -c "print($acked_count / $seconds)")" "$n_failed" "$stored_count" "$lost" "$users"

# ---- memory during a large media upload ------------------------------------------
big=$BENCH_TMP/voice.webm
head -c "$((upload_mib << 20))" /dev/urandom > "$big"
before=$(rss_kb)
peak=$before
curl -s -o "$BENCH_TMP/upload.json" -H 'Expect:' -F "file=@$big;type=audio/webm" "$T/api/chat/upload" &
up_pid=$!
start=$EPOCHREALTIME
while kill -0 "$up_pid" 2>/dev/null; do
  now=$(rss_kb); [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.05
done
end=$EPOCHREALTIME
stored=$(python3 -c "import json; print(json.load(open('$BENCH_TMP/upload.json'))['media']['size'])")
printf 'chat upload of %d MiB in %.1fs (%d bytes stored): resident memory %d MiB before, peak %d MiB, growth %.1f MiB\n' \
  "$upload_mib" "$(python3 -c "print($end - $start)")" "$stored" "$((before >> 10))" "$((peak >> 10))" \
  "$(python3 -c "print(($peak - $before) / 1024)")"
