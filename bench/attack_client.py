#!/usr/bin/env python3
"""The attacks of attack_bench.sh, one per run, against a running TarnWell.

One approved device (this machine's own non-loopback address) attacks; the
tunnel's attack comes from 127.0.0.1 with a forwarded address, as a tunnel
client on this machine sends it. Meanwhile the server's memory is sampled from
/proc every 50 ms and the local administrator (127.0.0.1) asks, in turns,
GET /api/check-auth and the dashboard every 50 ms. Each run prints one row of
the table: memory growth, the administrator's worst and median answer time,
the attack's answers and the verdict against the goals.

  attack_client.py device-address          this machine's first non-loopback IPv4 address
  attack_client.py make-bomb FILE          a 3 MB TIFF that decodes to 3.2 GB
  attack_client.py header                  the table's heading
  attack_client.py run ATTACK --port P --pid PID --device IP --shared DIR [--bomb FILE]
  attack_client.py bombs-and-flood --port P --pid PID --device IP NAME...
                                           the administrator's answers while the PDFs' thumbnails
                                           are drawn and the device floods the server
  attack_client.py flood --port P --pid PID --device IP
                                           12 000 connections of an unapproved device that never
                                           finish their request, three kinds one after another
  attack_client.py make-pdf-bombs DIR      font-bomb.pdf (a 1 GiB font), slow.pdf (40 MiB of fills) and
                                           objstm-bomb.pdf (an object stream of 1 GiB)
  attack_client.py pdf-thumbnail --port P --pid PID --name NAME --deadline S
                                           one thumbnail of a PDF bomb: its answer, time and peak memory
  attack_client.py pdf-tool --port P --pid PID --file FILE --tool TOOL [--label TEXT]
                                           one PDF bomb sent to a PDF tool: its answer, time and peak memory
  attack_client.py stop-with-pdf-bomb --port P --pid PID --name NAME
                                           SIGTERM while the bomb's thumbnail is drawn: how long the stop takes
"""
import argparse
import fcntl
import json
import multiprocessing
import os
import resource
import selectors
import shutil
import ssl
import signal
import socket
import statistics
import struct
import threading
import time
import zlib

GOAL_ADMIN_MS = 100
GOAL_RSS_MIB = 128
GOAL_ANSWER_S = 1.0
TICK_S = 0.05
PROBE_TIMEOUT_S = 2.0
# How long each attack runs, and how long the server is watched after it.
WINDOW_S = float(os.environ.get("BENCH_ATTACK_SECONDS", "8"))
SETTLE_S = 1.0
# How long a request sent before the end of its attack waits for its answer.
ANSWER_WAIT_S = 4.0
# An attack whose memory grows past this is stopped and the server killed, so
# that the bench never takes the machine's memory from everyone else.
GUARD_MIB = int(os.environ.get("BENCH_ATTACK_GUARD_MIB", "1536"))
USER_AGENT = "attack-bench/1.0"
MIB = 1024 * 1024

# ---- the machine ------------------------------------------------------------


def device_address():
    """The first IPv4 address of an interface that is up and not loopback."""
    SIOCGIFADDR, SIOCGIFFLAGS, IFF_UP, IFF_LOOPBACK = 0x8915, 0x8913, 0x1, 0x8
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        for _, name in socket.if_nameindex():
            request = struct.pack("256s", name.encode()[:15])
            try:
                flags = struct.unpack("H", fcntl.ioctl(probe.fileno(), SIOCGIFFLAGS, request)[16:18])[0]
                if not flags & IFF_UP or flags & IFF_LOOPBACK:
                    continue
                address = socket.inet_ntoa(fcntl.ioctl(probe.fileno(), SIOCGIFADDR, request)[20:24])
            except OSError:
                continue
            if not address.startswith("127."):
                return address
    finally:
        probe.close()
    return ""


def make_bomb(path, width=10000, height=10000, bands=32, rows_per_strip=16):
    """A deflate-compressed 8-bit TIFF of `bands` bands: a few MB on the disk,
    width * height * bands bytes once decoded."""
    strips = (height + rows_per_strip - 1) // rows_per_strip
    last_rows = height - rows_per_strip * (strips - 1)
    strip = zlib.compress(bytes(width * bands * rows_per_strip), 9)
    last = strip if last_rows == rows_per_strip else zlib.compress(bytes(width * bands * last_rows), 9)
    counts = [len(strip)] * (strips - 1) + [len(last)]
    tag_count = 12
    arrays_at = 8 + 2 + tag_count * 12 + 4
    arrays = bytearray()

    def place(data):
        at = arrays_at + len(arrays)
        arrays.extend(data)
        if len(arrays) % 2:
            arrays.append(0)
        return at

    bits_at = place(struct.pack(f"<{bands}H", *([8] * bands)))
    extra_at = place(struct.pack(f"<{bands - 1}H", *([0] * (bands - 1))))
    counts_at = place(struct.pack(f"<{strips}I", *counts))
    offsets_at = arrays_at + len(arrays)
    data_at = offsets_at + 4 * strips
    offsets = [data_at]
    for count in counts[:-1]:
        offsets.append(offsets[-1] + count)
    arrays.extend(struct.pack(f"<{strips}I", *offsets))
    SHORT, LONG = 3, 4
    tags = [  # (tag, type, count, value or offset), in ascending tag order
        (256, LONG, 1, width), (257, LONG, 1, height), (258, SHORT, bands, bits_at),
        (259, SHORT, 1, 8),  # deflate
        (262, SHORT, 1, 1),  # black is zero
        (273, LONG, strips, offsets_at), (277, SHORT, 1, bands), (278, LONG, 1, rows_per_strip),
        (279, LONG, strips, counts_at), (284, SHORT, 1, 1),  # samples interleaved
        (338, SHORT, bands - 1, extra_at), (339, SHORT, 1, 1),  # unspecified extra bands; unsigned
    ]
    assert len(tags) == tag_count
    out = bytearray(b"II*\0" + struct.pack("<IH", 8, tag_count))
    for tag, kind, count, value in tags:
        if kind == SHORT and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + arrays
    assert len(out) == data_at
    with open(path, "wb") as f:
        f.write(out)
        for i in range(strips):
            f.write(strip if i < strips - 1 else last)


# ---- PDF bombs ------------------------------------------------------------------

GOAL_STOP_S = 3.0


def deflated(unit, count, level):
    """`count` copies of `unit`, deflated as they stream through."""
    z = zlib.compressobj(level)
    block = unit * max(1, MIB // len(unit))
    per_block = len(block) // len(unit)
    out = []
    while count > 0:
        n = min(count, per_block)
        out.append(z.compress(block[:n * len(unit)]))
        count -= n
    out.append(z.flush())
    return b"".join(out)


def pdf_of(objects):
    """A PDF of these objects (numbered from 1, the first the catalog) with a right cross-reference table."""
    pdf = b"%PDF-1.7\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return pdf


def pdf_stream(dictionary, data):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def make_pdf_bombs(folder):
    catalog = b"<< /Type /Catalog /Pages 2 0 R >>"
    pages = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    # Eight layers of deflate: MuPDF guesses what a stream may inflate to from
    # its length and filters, and eight guess above 1 GiB.
    layers = 8
    font = deflated(b"\0", 1 << 30, 1)
    for _ in range(layers - 1):
        font = zlib.compress(font, 9)
    with open(os.path.join(folder, "font-bomb.pdf"), "wb") as f:
        f.write(pdf_of([
            catalog, pages,
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>"
            b" /Contents 4 0 R >>",
            pdf_stream(b"", b"BT /F1 24 Tf 72 700 Td (Hello) Tj ET"),
            b"<< /Type /Font /Subtype /TrueType /BaseFont /Bomb /FirstChar 32 /LastChar 126 /FontDescriptor 6 0 R >>",
            b"<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0"
            b" /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
            pdf_stream(b"/Filter [" + b" /FlateDecode" * layers + b" ] /Length1 %d" % (1 << 30), font)]))
    with open(os.path.join(folder, "objstm-bomb.pdf"), "wb") as f:
        f.write(object_stream_bomb(1 << 30))
    # No object stream at all: 8 MB of plain object text, four million tokens
    # the library would parse one by one.
    with open(os.path.join(folder, "tokens.pdf"), "wb") as f:
        f.write(pdf_of([catalog, pages, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Extra 4 0 R >>",
                        b"[" + b"0 " * (4 << 20) + b"]"]))
    fill = b"0 0 612 792 re f\n"
    with open(os.path.join(folder, "slow.pdf"), "wb") as f:
        f.write(pdf_of([
            catalog, pages, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
            pdf_stream(b"/Filter /FlateDecode", deflated(fill, (40 << 20) // len(fill), 9))]))


def object_stream_bomb(inflated, layers=8):
    """One page whose catalog, page tree and page lie in an object stream that
    is padded with spaces to `inflated` bytes and deflated `layers` times over,
    found through a cross-reference stream."""
    inside = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"]
    header, body = b"", b""
    for i, obj in enumerate(inside):
        header += b"%d %d " % (i + 1, len(body))
        body += obj + b"\n"
    z = zlib.compressobj(1)
    data = z.compress(header + body)
    left = inflated - len(header) - len(body)
    block = b" " * MIB
    while left > 0:
        data += z.compress(block[:min(left, MIB)])
        left -= MIB
    data += z.flush()
    for _ in range(layers - 1):
        data = zlib.compress(data, 9)
    pdf = b"%PDF-1.7\n"
    content_at = len(pdf)
    pdf += b"4 0 obj\n" + pdf_stream(b"", b"BT /Helvetica 24 Tf 72 700 Td (Hello) Tj ET") + b"\nendobj\n"
    objects_at = len(pdf)
    pdf += b"5 0 obj\n" + pdf_stream(b"/Type /ObjStm /N 3 /First %d /Filter [" % len(header) +
                                     b" /FlateDecode" * layers + b" ]", data) + b"\nendobj\n"
    xref_at = len(pdf)
    entries = struct.pack(">BIH", 0, 0, 65535) + b"".join(struct.pack(">BIH", 2, 5, i) for i in range(3))
    entries += b"".join(struct.pack(">BIH", 1, at, 0) for at in (content_at, objects_at, xref_at))
    pdf += b"6 0 obj\n" + pdf_stream(b"/Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R", entries) + b"\nendobj\n"
    return pdf + b"startxref\n%d\n%%%%EOF\n" % xref_at


def local_exchange(port, request, timeout):
    """The status of `request` sent from 127.0.0.1 (0 when no answer came), and its seconds."""
    start = time.monotonic()
    status = 0
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(request)
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
            if reply.startswith(b"HTTP/"):
                status = int(reply.split(b" ", 2)[1])
    except OSError:
        pass
    return status, time.monotonic() - start


def local_get(port, path, timeout):
    """The status of a GET from 127.0.0.1 (0 when no answer came), and its seconds."""
    return local_exchange(port, f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: {USER_AGENT}\r\n\r\n"
                          .encode(), timeout)


def pdf_thumbnail(args):
    before = status_kib(args.pid, "VmRSS") or 0
    status, took = local_get(args.port, f"/thumbnail/{args.name}", args.deadline + 30)
    peak = status_kib(args.pid, "VmHWM") or 0
    refused = status in (422, 503)
    within = took <= args.deadline + 1
    verdict = "PASS" if refused and within else "FAIL: " + "; ".join(
        ([] if refused else [f"answered {status}, not refused"]) + ([] if within else ["past its deadline"]))
    print(f"a PDF bomb thumbnail refused within its deadline ({args.name}): {status} in {took:.2f} s"
          f" against a deadline of {args.deadline:.0f} s, peak memory +{(peak - before) / 1024:.0f} MiB  {verdict}",
          flush=True)


def local_post_file(port, path, field, name, data, timeout):
    """The status of a multipart POST of one file from 127.0.0.1 (0 when no answer came), and its seconds."""
    boundary = b"attackbenchboundary7f3a"
    body = (b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"" + field.encode() +
            b"\"; filename=\"" + name.encode() + b"\"\r\nContent-Type: application/pdf\r\n\r\n" + data +
            b"\r\n--" + boundary + b"--\r\n")
    head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: {USER_AGENT}\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary.decode()}\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    return local_exchange(port, head + body, timeout)


def pdf_tool(args):
    with open(args.file, "rb") as f:
        data = f.read()
    try:  # the kernel's high-water mark starts again from the current size
        with open(f"/proc/{args.pid}/clear_refs", "w") as f:
            f.write("5")
    except OSError:
        pass
    before = status_kib(args.pid, "VmRSS") or 0
    status, took = local_post_file(args.port, f"/api/tools/{args.tool}", "file", os.path.basename(args.file), data, 60)
    peak = status_kib(args.pid, "VmHWM") or 0
    growth = (peak - before) / 1024
    refused = status == 422
    within = growth <= GOAL_RSS_MIB
    verdict = "PASS" if refused and within else "FAIL: " + "; ".join(
        ([] if refused else [f"answered {status}, not refused"]) +
        ([] if within else [f"grew past {GOAL_RSS_MIB} MiB"]))
    print(f"{args.label}, through {args.tool}: {status} in {took:.2f} s, peak memory"
          f" +{growth:.0f} MiB (goal: refused, <= {GOAL_RSS_MIB} MiB)  {verdict}", flush=True)


def process_ended(pid):
    state = None
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("State:"):
                    state = line.split()[1]
    except OSError:
        return True
    return state in (None, "Z", "X")


def stop_with_pdf_bomb(args):
    answer = {}
    viewer = threading.Thread(target=lambda: answer.update(
        status=local_get(args.port, f"/thumbnail/{args.name}", 60)[0]), daemon=True)
    viewer.start()
    time.sleep(1.0)  # well into the drawing
    start = time.monotonic()
    os.kill(args.pid, signal.SIGTERM)
    while not process_ended(args.pid) and time.monotonic() - start < 30:
        time.sleep(0.01)
    took = time.monotonic() - start
    viewer.join(2)
    ended = process_ended(args.pid)
    verdict = "PASS" if ended and took <= GOAL_STOP_S else f"FAIL: goal {GOAL_STOP_S:.0f} s"
    print(f"stop with a PDF bomb running: {'ended' if ended else 'still running'} after {took:.2f} s"
          f" (goal <= {GOAL_STOP_S:.0f} s), the thumbnail answered {answer.get('status', 0)}  {verdict}", flush=True)


# ---- the server's memory and the administrator -------------------------------


def status_kib(pid, key):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def admin_request(port, path):
    """Seconds until the whole answer of a GET from 127.0.0.1 arrived, or None
    when it did not come within PROBE_TIMEOUT_S or was not a 200."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=PROBE_TIMEOUT_S) as s:
            s.sendall(f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: admin-probe\r\n\r\n".encode())
            answer = bytearray()
            while True:
                s.settimeout(max(0.001, PROBE_TIMEOUT_S - (time.monotonic() - start)))
                block = s.recv(65536)
                if not block:
                    break
                answer += block
    except OSError:
        return None
    if not answer.startswith(b"HTTP/1.") or answer[9:12] != b"200":
        return None
    return time.monotonic() - start


class Monitor:
    """Samples the server's memory and times the administrator's requests
    every TICK_S until stopped; trips the guard when memory grows too far.
    It runs in a process of its own, so the attack's threads never delay
    the administrator's requests in this client."""

    def __init__(self, port, pid):
        self.port, self.pid = port, pid
        context = multiprocessing.get_context("fork")
        self.stop_event = context.Event()
        self.abort = context.Event()  # set by the monitor: the attack stops
        self.guard_tripped = self.died = False
        self.probes = []  # seconds, or None for no answer
        self.baseline_kib = status_kib(pid, "VmRSS") or 0
        self.peak_kib = self.baseline_kib
        try:  # the kernel's high-water mark starts again from the current size
            with open(f"/proc/{pid}/clear_refs", "w") as f:
                f.write("5")
        except OSError:
            pass
        self.parent = os.getpid()
        self.results, sender = context.Pipe(duplex=False)
        self.process = context.Process(target=self._run, args=(sender,), daemon=True)
        self.process.start()

    def _run(self, sender):
        threads = [threading.Thread(target=self._sample), threading.Thread(target=self._probe)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        sender.send((self.probes, self.peak_kib, self.guard_tripped, self.died))

    def _ending(self):
        """Stopped, or the attack's process is gone (killed by the bench's time limit)."""
        return self.stop_event.is_set() or os.getppid() != self.parent

    def _sample(self):
        while not self._ending():
            rss, hwm = status_kib(self.pid, "VmRSS"), status_kib(self.pid, "VmHWM")
            if rss is None:  # gone, or a zombie
                self.died = True
                self.abort.set()
                return
            self.peak_kib = max(self.peak_kib, rss, hwm or 0)
            if self.growth_mib() > GUARD_MIB:
                self.guard_tripped = True
                self.abort.set()
                os.kill(self.pid, signal.SIGKILL)
                return
            self.stop_event.wait(TICK_S)

    def _probe(self):
        paths = ["/api/check-auth", "/"]
        next_tick = time.monotonic()
        while not self._ending() and not self.abort.is_set():
            took = admin_request(self.port, paths[len(self.probes) % 2])
            if self.abort.is_set():  # the server was killed under this probe
                return
            self.probes.append(took)
            next_tick += TICK_S
            self.stop_event.wait(max(0.0, next_tick - time.monotonic()))
            next_tick = max(next_tick, time.monotonic() - TICK_S)

    def growth_mib(self):
        return (self.peak_kib - self.baseline_kib) / 1024

    def stop(self):
        """Ends the monitor and takes over what it measured."""
        self.stop_event.set()
        if self.results.poll(PROBE_TIMEOUT_S + 5):
            self.probes, self.peak_kib, self.guard_tripped, self.died = self.results.recv()
        self.process.join(1)


# ---- the attacking requests ---------------------------------------------------


class Outcome:
    """What one attacking connection got: a status and when it came (seconds
    from the connect), or a note: held (nothing yet when the attack let go),
    waited (nothing within ANSWER_WAIT_S), closed (the server ended it without
    an answer), failed (no connection), cut (the server was killed or died)."""

    def __init__(self):
        self.status = None
        self.seconds = None
        self.note = ""


def exchange(source, port, head, parts, deadline, abort, held=False, slow_read=False, small_buffer=False):
    """One request on its own connection from `source`: the head, then each
    (pause, bytes) of `parts`, sent beside the reading of the answer's status
    line until the deadline (`held`: the attack lets go then; otherwise the
    answer is overdue). With `slow_read`, the answer's body is then read 1 KiB
    every 0.5 s until the deadline. Returns an Outcome."""
    outcome = Outcome()
    destination = "127.0.0.1" if source.startswith("127.") else source
    start = time.monotonic()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    done = threading.Event()
    try:
        if small_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind((source, 0))
        s.settimeout(max(0.1, deadline - start))
        s.connect((destination, port))
    except OSError:
        s.close()
        outcome.note = "failed"
        return outcome

    def send():
        try:
            s.sendall(head)
            for pause, data in parts:
                if pause and (done.wait(pause) or abort.is_set()):
                    return
                s.sendall(data)
        except OSError:
            pass  # the server answered and closed first, or the attack let go

    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    answer = bytearray()
    try:
        while b"\r\n" not in answer:
            left = deadline - time.monotonic()
            if left <= 0 or abort.is_set():
                outcome.note = "cut" if abort.is_set() else "held" if held else "waited"
                break
            s.settimeout(min(left, 0.2))
            try:
                block = s.recv(4096)
            except socket.timeout:
                continue
            if not block:
                outcome.note = "cut" if abort.is_set() else "closed"
                break
            answer += block
    except OSError:
        outcome.note = "cut" if abort.is_set() else "closed"
    line = bytes(answer.split(b"\r\n", 1)[0])
    if line.startswith(b"HTTP/") and len(line) >= 12 and line[9:12].isdigit():
        outcome.status = int(line[9:12])
        outcome.seconds = time.monotonic() - start
        outcome.note = ""
        if slow_read:
            try:
                while not abort.is_set() and time.monotonic() < deadline:
                    s.settimeout(0.5)
                    if not s.recv(1024):
                        break
                    abort.wait(0.5)
            except OSError:
                pass
    done.set()
    s.close()
    sender.join(1)
    return outcome


def request_head(method, path, host, length=None, headers=()):
    lines = [f"{method} {path} HTTP/1.1", f"Host: {host}", f"User-Agent: {USER_AGENT}", "Connection: close"]
    lines += list(headers)
    if length is not None:
        lines.append(f"Content-Length: {length}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def run_parallel(jobs, workers):
    """Runs the callables of the iterator `jobs` on `workers` threads; their
    results, in no particular order."""
    results, lock = [], threading.Lock()
    iterator = iter(jobs)

    def work():
        while True:
            with lock:
                job = next(iterator, None)
            if job is None:
                return
            outcome = job()
            with lock:
                results.append(outcome)

    threads = [threading.Thread(target=work, daemon=True) for _ in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class Attack:
    """The context an attack function gets: where to send, until when, and
    the flag that stops it."""

    def __init__(self, args, monitor, held):
        self.port, self.device = args.port, args.device
        self.abort = monitor.abort
        self.deadline = time.monotonic() + WINDOW_S
        self.held = held
        self.host = f"{self.device}:{self.port}"

    def going(self):
        return not self.abort.is_set() and time.monotonic() < self.deadline

    def send(self, head, body=b"", source=None, parts=None, **options):
        """Held attacks keep their connections until the end of the attack;
        the others wait ANSWER_WAIT_S for each answer."""
        if parts is None:
            parts = [(0, body)] if body else []
        deadline = self.deadline if self.held else time.monotonic() + ANSWER_WAIT_S
        return exchange(source or self.device, self.port, head, parts, deadline, self.abort, self.held, **options)

    def post_json(self, path, body):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        head = request_head("POST", path, self.host, len(data), ["Content-Type: application/json"])
        return self.send(head, data)

    def until_deadline(self, make_job, limit):
        """Jobs made by make_job(i) for i = 0, 1, ... while the attack goes on, at most `limit`."""
        i = 0
        while i < limit and self.going():
            yield (lambda n=i: make_job(n))
            i += 1

    def hold(self):
        while self.going():
            self.abort.wait(0.1)


def unique_text(i, size, fill):
    prefix = f"{i:08d}-"
    return prefix + fill * (size - len(prefix))


def attack_idle(a):
    a.deadline = time.monotonic() + min(WINDOW_S, 3)
    a.hold()
    return []


def attack_totals(a):
    """Chunk headers announcing 2^34 chunks (and one total of 2^64, past what
    64 bits hold), each with a body of one byte."""
    huge = 1 << 34
    sends = [("attack-a", 0, huge), ("attack-a", huge - 1, huge), ("attack-b", huge - 1, huge),
             ("attack-c", 0, 1 << 64)]
    outcomes = []
    for file_id, index, total in sends:
        if not a.going():
            break
        head = request_head("POST", "/upload", a.host, 1,
                            ["Content-Type: application/octet-stream", f"X-Chunk-Index: {index}",
                             f"X-Total-Chunks: {total}", "X-Filename: huge.bin", f"X-File-Id: {file_id}"])
        outcomes.append(a.send(head, b"x"))
    a.deadline = min(a.deadline, time.monotonic() + 3)  # watch what the server does after its answers
    a.hold()
    return outcomes


def attack_declared_bodies(a):
    """64 saves of a text file, each sending one byte: half declare 16 MiB,
    half 8 MiB (as much as a text file's save may bring)."""
    heads = [request_head("POST", "/api/text-file/save", a.host, size, ["Content-Type: application/json"])
             for size in (16 * MIB, 8 * MIB)]
    return run_parallel([lambda n=i: a.send(heads[n % 2], b"{") for i in range(64)], 64)


def attack_deep_json(a):
    """Typing signals whose bodies are 16 MiB of "[" (two at once), and one
    small body nested 1000 deep."""
    deep = b"[" * 1000 + b"]" * 1000
    return run_parallel([lambda: a.post_json("/api/chat/typing", b"[" * (16 * MIB))] * 2 +
                        [lambda: a.post_json("/api/chat/typing", deep)], 3)


def attack_pending_list(a):
    """Through the tunnel (127.0.0.1 with X-Forwarded-For): page requests from
    up to 8000 new addresses of 64,000 bytes each, with user agents as long."""
    agent = "A" * 64000

    def job(i):
        head = request_head("GET", "/dashboard", f"127.0.0.1:{a.port}",
                            headers=[f"X-Forwarded-For: {unique_text(i, 64000, 'f')}", f"User-Agent: {agent}"])
        return a.send(head, source="127.0.0.1")

    return run_parallel(a.until_deadline(job, 8000), 8)


def attack_typing_table(a):
    """Typing signals to up to 1024 different targets of 1 MiB each."""
    return run_parallel(a.until_deadline(
        lambda i: a.post_json("/api/chat/typing", {"to_fingerprint": unique_text(i, MIB, "t"), "is_typing": True}),
        1024), 4)


def attack_comments(a):
    """Comments on 12 files that do not exist, with names of 8 MiB, then on up
    to 200 short names of files that do not exist."""
    def job(i):
        name = unique_text(i, 8 * MIB, "n") if i < 12 else f"missing-{i}.txt"
        return a.post_json("/api/file-comments", {"filename": name, "comment": "x", "author": "bench"})

    return run_parallel(a.until_deadline(job, 12 + 200), 2)


def attack_chat_fields(a):
    """Chat messages with a recipient, media URL or media type of 8 MiB, two
    of each, and a recipient and a media type of 32 KiB, which fit in a
    message's body. (A media URL that long names no stored file, and a
    message may be kept without such media.)"""
    partner = "192.0.2.200|0123456789abcdef"
    media = {"url": "/chat-media/a.png", "name": "a.png", "media_type": "image", "mime_type": "image/png", "size": 1}
    bodies = []
    for i, size in enumerate((8 * MIB, 8 * MIB, 32 * 1024)):
        bodies.append({"to_fingerprint": unique_text(i, size, "p"), "text": "hi"})
        if size > 32 * 1024:
            bodies.append({"to_fingerprint": partner, "text": "hi",
                           "media": {**media, "url": unique_text(i, size, "u")}})
        bodies.append({"to_fingerprint": partner, "text": "hi",
                       "media": {**media, "media_type": unique_text(i, size, "m")}})
    return run_parallel(a.until_deadline(lambda i: a.post_json("/api/chat/send", bodies[i]), len(bodies)), 2)


def attack_thumbnail_bomb(a):
    """Four thumbnails at once of two TIFFs named .jpg that decode to 3.2 GB
    each: three of one name, one of the other."""
    names = ["bomb1.jpg", "bomb1.jpg", "bomb1.jpg", "bomb2.jpg"]
    head = {name: request_head("GET", f"/thumbnail/{name}", a.host) for name in set(names)}
    return run_parallel([lambda n=name: a.send(head[n]) for name in names], len(names))


def attack_slow_readers(a):
    """64 downloads of a 4 GiB file, each read 1 KiB every 0.5 s."""
    head = request_head("GET", "/download/big.bin", a.host)
    return run_parallel([lambda: a.send(head, slow_read=True, small_buffer=True)] * 64, 64)


def attack_slow_bodies(a):
    """64 chunks that declare 1 MiB and send one byte every 2 s."""
    def job(i):
        head = request_head("POST", "/upload", a.host, MIB,
                            ["Content-Type: application/octet-stream", "X-Chunk-Index: 0", "X-Total-Chunks: 1",
                             "X-Filename: slow.bin", f"X-File-Id: slow{i}"])
        return a.send(head, parts=[(2, b"x")] * int(WINDOW_S / 2 + 1))

    return run_parallel([lambda n=i: job(n) for i in range(64)], 64)


def raise_descriptor_limit(want):
    """The soft limit of open files raised to `want` (at most the hard limit); True when it is enough."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < want:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))
        except (ValueError, OSError):
            pass
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= want


def many_requests(a, count, head, sending_at_once=64):
    """`count` connections from the device, open at once, each sending `head`
    and reading its answer's status line until the attack's deadline. At most
    `sending_at_once` are still sending their heads at a time (more would be
    refused as unfinished heads). Their Outcomes."""
    selector = selectors.DefaultSelector()
    outcomes, state = [], {}  # socket -> [outcome, start, unsent head, received]
    opened = 0
    while state or opened < count:
        if not a.going():
            break
        sending = sum(1 for entry in state.values() if entry[2])
        for _ in range(max(0, min(sending_at_once - sending, count - opened))):
            opened += 1
            _open_request(a, head, selector, outcomes, state)
        _exchange_some(selector, state)
    for s, (o, *_rest) in state.items():
        o.note = "cut" if a.abort.is_set() else "held"
        s.close()
    selector.close()
    return outcomes


def _open_request(a, head, selector, outcomes, state):
    o = Outcome()
    outcomes.append(o)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.setblocking(False)
    try:
        s.bind((a.device, 0))
        s.connect_ex((a.device, a.port))
    except OSError:
        s.close()
        o.note = "failed"
        return
    state[s] = [o, time.monotonic(), memoryview(head), bytearray()]
    selector.register(s, selectors.EVENT_WRITE | selectors.EVENT_READ)


def _exchange_some(selector, state):
    """Sends and reads what the sockets ready for it allow; an answered or
    closed one leaves `state`."""
    for key, events in selector.select(TICK_S):
        s = key.fileobj
        o, start, unsent, received = state[s]
        done = False
        try:
            if events & selectors.EVENT_WRITE and unsent:
                n = s.send(unsent)
                state[s][2] = unsent = unsent[n:]
                if not unsent:
                    selector.modify(s, selectors.EVENT_READ)
            if events & selectors.EVENT_READ:
                block = s.recv(4096)
                received += block
                line = bytes(received.split(b"\r\n", 1)[0])
                if b"\r\n" in received and line.startswith(b"HTTP/") and line[9:12].isdigit():
                    o.status, o.seconds, done = int(line[9:12]), time.monotonic() - start, True
                elif not block:
                    o.note, done = "closed", True
        except BlockingIOError:
            pass
        except OSError:
            o.note, done = "closed", True
        if done:
            selector.unregister(s)
            s.close()
            del state[s]


def attack_parked_requests(a):
    """16 chunks that send one byte every 2 s take the device's share of the
    handlers; then 6000 requests with 60 KB heads wait behind it."""
    if not raise_descriptor_limit(6000 + 256):
        return []
    a.deadline = time.monotonic() + max(WINDOW_S, 13)  # past the time-out of a request's wait

    def slow(i):
        head = request_head("POST", "/upload", a.host, MIB,
                            ["Content-Type: application/octet-stream", "X-Chunk-Index: 0", "X-Total-Chunks: 1",
                             "X-Filename: slow.bin", f"X-File-Id: slow{i}"])
        return a.send(head, parts=[(2, b"x")] * int((a.deadline - time.monotonic()) / 2 + 1))

    holders = []
    thread = threading.Thread(target=lambda: holders.extend(run_parallel([lambda n=i: slow(n) for i in range(16)], 16)))
    thread.start()
    time.sleep(0.5)  # they have their handlers
    head = request_head("GET", "/api/files", a.host, headers=["X-Pad: " + "p" * 60000])
    outcomes = many_requests(a, 6000, head)
    thread.join()
    return outcomes + holders


def place_files(args, attack):
    """Files an attack needs in the shared folder, put there before it starts."""
    if attack == "thumbnail-bomb":
        for name in ("bomb1.jpg", "bomb2.jpg"):
            shutil.copyfile(args.bomb, os.path.join(args.shared, name))
    if attack == "slow-readers":
        with open(os.path.join(args.shared, "big.bin"), "wb") as f:
            f.truncate(4 << 30)  # sparse: no disk is used


# name -> (function, label, 2xx statuses that are a right answer, whether connections may stay unanswered)
ATTACKS = {
    "idle": (attack_idle, "no attack (for comparison)", set(), False),
    "totals": (attack_totals, "4 X-Total-Chunks 2^34", set(), False),
    "declared-bodies": (attack_declared_bodies, "5 64 bodies declared 8/16 MiB", set(), True),
    "deep-json": (attack_deep_json, "6 16 MiB of [ to typing", set(), False),
    "pending-list": (attack_pending_list, "7 pending list via tunnel", {200}, False),
    "typing-table": (attack_typing_table, "7 typing targets of 1 MiB", set(), False),
    "comments": (attack_comments, "7 comments on absent names", set(), False),
    "chat-fields": (attack_chat_fields, "7 chat fields of 32 KiB-8 MiB", set(), False),
    "thumbnail-bomb": (attack_thumbnail_bomb, "8 thumbnail bombs", set(), False),
    "slow-readers": (attack_slow_readers, "9 64 slow downloads", {200}, True),
    "slow-bodies": (attack_slow_bodies, "9 64 bodies 1 byte/2 s", set(), True),
    "parked-requests": (attack_parked_requests, "8 6000 parked behind 16 slow", {503}, True),
}

# ---- connections that never finish their request --------------------------------

FLOOD_CONNECTIONS = 12000
GOAL_FLOOD_MIB = 64
FLOOD_OPEN_S = 20.0  # at most this long to open the connections and send what each sends
FLOOD_HOLD_S = 1.0   # then they are held this long while the memory is sampled
FLOOD_SETTLE_S = 3.0  # after they close, the server's memory is read this much later


def client_hello():
    """The first flight of a TLS client, as it goes on the wire."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing)
    try:
        tls.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def flood_once(port, pid, device, payload):
    """Opens FLOOD_CONNECTIONS connections from `device`, each sending
    `payload` and no more, holds them, and closes them (with a reset, so no
    port stays in TIME_WAIT). The server's peak RSS in KiB while they were
    held, how many were opened, and how many it had refused by then."""
    selector = selectors.DefaultSelector()
    pending = {}  # socket -> bytes still to send
    opened, failed = [], set()  # failed: the server ended them
    deadline = time.monotonic() + FLOOD_OPEN_S
    peak = status_kib(pid, "VmRSS") or 0
    next_sample = time.monotonic()
    for i in range(FLOOD_CONNECTIONS):
        if time.monotonic() > deadline:
            break
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.setblocking(False)
        try:
            s.bind((device, 0))
            s.connect_ex((device, port))
        except OSError:
            s.close()
            continue
        opened.append(s)
        if payload:
            pending[s] = memoryview(payload)
            selector.register(s, selectors.EVENT_WRITE)
        # Keep the sending going while more are opened.
        if i % 64 == 0:
            _send_some(selector, pending, 0, failed)
        if time.monotonic() >= next_sample:
            peak = max(peak, status_kib(pid, "VmRSS") or 0)
            next_sample = time.monotonic() + TICK_S
    while pending and time.monotonic() < deadline:
        _send_some(selector, pending, TICK_S, failed)
        peak = max(peak, status_kib(pid, "VmRSS") or 0)
    until = time.monotonic() + FLOOD_HOLD_S
    while time.monotonic() < until:
        peak = max(peak, status_kib(pid, "VmRSS") or 0, status_kib(pid, "VmHWM") or 0)
        time.sleep(TICK_S)
    for s in opened:  # an answer (a refusal), an end or a reset: the server let go of it
        try:
            # (the server's part of a TLS handshake is no refusal)
            if s not in failed and s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b"\x16":
                failed.add(s)
        except BlockingIOError:
            pass
        except OSError:
            failed.add(s)
    closed = len(failed)
    for s in opened:
        s.close()
    selector.close()
    return peak, len(opened), closed


def _send_some(selector, pending, wait, failed):
    """Sends what the sockets ready for it take; those that fail go to `failed`."""
    for key, _ in selector.select(wait):
        s = key.fileobj
        try:
            n = s.send(pending[s])
            pending[s] = pending[s][n:]
            if len(pending[s]):
                continue
        except BlockingIOError:
            continue
        except OSError:
            failed.add(s)
        selector.unregister(s)
        del pending[s]


def flood(args):
    if not raise_descriptor_limit(FLOOD_CONNECTIONS + 256):
        print(f"memory held by 12 000 connections of an unapproved device: skipped, at most "
              f"{resource.getrlimit(resource.RLIMIT_NOFILE)[1]} descriptors may be open")
        return
    host = f"{args.device}:{args.port}"
    head = f"GET / HTTP/1.1\r\nHost: {host}\r\nUser-Agent: {USER_AGENT}\r\nX-Pad: ".encode()
    kinds = [
        ("unfinished 65 000-byte head", head + b"p" * (65000 - len(head))),
        ("one TLS byte 0x16", b"\x16"),
        ("a ClientHello", client_hello()),
    ]
    before = status_kib(args.pid, "VmRSS") or 0
    figures, worst = [], 0.0
    for label, payload in kinds:
        peak, opened, closed = flood_once(args.port, args.pid, args.device, payload)
        time.sleep(FLOOD_SETTLE_S)
        growth = (peak - before) / 1024
        worst = max(worst, growth)
        figures.append(f"{label} +{growth:.0f} MiB ({opened} opened, {closed} refused)")
    after = ((status_kib(args.pid, "VmRSS") or 0) - before) / 1024
    admin = admin_request(args.port, "/api/check-auth")
    verdict = []
    if worst > GOAL_FLOOD_MIB:
        verdict.append(f"RSS +{worst:.0f} MiB")
    if after > GOAL_FLOOD_MIB:
        verdict.append(f"+{after:.0f} MiB after they closed")
    if admin is None:
        verdict.append("administrator unanswered afterwards")
    print(f"memory held by 12 000 connections of an unapproved device (goal <= {GOAL_FLOOD_MIB} MiB, against "
          f"{before / 1024:.0f} MiB before): " + "; ".join(figures) +
          f"; after they closed +{after:.0f} MiB  " + ("PASS" if not verdict else "FAIL: " + "; ".join(verdict)),
          flush=True)


def bombs_and_flood(args):
    """The administrator's answers while the thumbnails of both PDF bombs are
    drawn and an unapproved device floods the server with connections that
    never finish their request, a head that stops short and then ClientHellos."""
    if not raise_descriptor_limit(FLOOD_CONNECTIONS + 256):
        print(f"the administrator during PDF bombs and a connection flood: skipped, at most "
              f"{resource.getrlimit(resource.RLIMIT_NOFILE)[1]} descriptors may be open")
        return
    monitor = Monitor(args.port, args.pid)
    answers = {}

    def view(name):
        answers[name] = local_get(args.port, f"/thumbnail/{name}", 60)

    viewers = [threading.Thread(target=view, args=(name,), daemon=True) for name in args.names]
    for viewer in viewers:
        viewer.start()
    host = f"{args.device}:{args.port}"
    head = f"GET / HTTP/1.1\r\nHost: {host}\r\nUser-Agent: {USER_AGENT}\r\nX-Pad: ".encode()
    for payload in (head + b"p" * (65000 - len(head)), client_hello()):
        flood_once(args.port, args.pid, args.device, payload)
    for viewer in viewers:
        viewer.join(60)
    monitor.stop()
    answered = [p for p in monitor.probes if p is not None]
    worst = max(answered) * 1000 if answered else float("inf")
    median = statistics.median(answered) * 1000 if answered else float("inf")
    verdict = []
    if len(answered) < len(monitor.probes) or not answered:
        verdict.append(f"{len(monitor.probes) - len(answered)} of its requests unanswered")
    if worst > GOAL_ADMIN_MS:
        verdict.append(f"worst {worst:.0f} ms")
    bombs = ", ".join(f"{name} {answers.get(name, (0, 0))[0]}" for name in args.names)
    print(f"the administrator's worst answer while PDF bombs and a connection flood run (goal <= {GOAL_ADMIN_MS} ms): "
          f"worst {worst:.0f} ms, median {median:.1f} ms, {len(answered)} of {len(monitor.probes)} answered; "
          f"thumbnails {bombs}; RSS +{monitor.growth_mib():.0f} MiB  " +
          ("PASS" if not verdict else "FAIL: " + "; ".join(verdict)), flush=True)


# ---- the row ------------------------------------------------------------------

COLUMNS = "{:<30} {:>10} {:>11} {:>12} {:>8}  {:<24} {:>8}  {}"


def header():
    print(f"Goals: the administrator (127.0.0.1, GET /api/check-auth and / in turns every 50 ms) answered "
          f"within {GOAL_ADMIN_MS} ms, RSS growth <= {GOAL_RSS_MIB} MiB, attacking requests answered 4xx "
          f"within {GOAL_ANSWER_S:g} s; each attack runs {WINDOW_S:g} s at most and is stopped past "
          f"{GUARD_MIB} MiB of growth.")
    print("Columns: the administrator's worst and median answer time and how many of its requests were answered; "
          "the attack's answers (status or what happened instead) and its slowest answer.")
    print(COLUMNS.format("attack", "RSS growth", "admin worst", "admin median", "admin ok", "attack answers",
                         "slowest", "result"))


def judge(outcomes, right_2xx, may_hold):
    """The answer counts (status or note -> count), the slowest answer, and
    what is wrong with the answers."""
    counts, wrong = {}, []
    for o in outcomes:
        key = str(o.status) if o.status is not None else o.note
        counts[key] = counts.get(key, 0) + 1
        if o.status is None:
            if o.note == "waited":
                wrong.append(f"no answer within {ANSWER_WAIT_S:g} s")
            elif o.note not in ("held", "cut"):  # a killed server is a failure of its own
                wrong.append(f"{o.note} without an answer")
        elif 400 <= o.status < 500 or o.status in right_2xx:
            if o.seconds > GOAL_ANSWER_S and not may_hold:
                wrong.append(f"answered after {o.seconds:.1f} s")
        else:
            wrong.append(f"{o.status} is no refusal")
    slowest = max((o.seconds for o in outcomes if o.seconds is not None), default=None)
    return counts, slowest, sorted(set(wrong))


def run(args):
    function, label, right_2xx, may_hold = ATTACKS[args.attack]
    place_files(args, args.attack)
    monitor = Monitor(args.port, args.pid)
    attack = Attack(args, monitor, may_hold)
    outcomes = function(attack)
    if not monitor.abort.is_set():
        monitor.abort.wait(SETTLE_S)
    monitor.stop()

    answered = [p for p in monitor.probes if p is not None]
    worst = max(monitor.probes, key=lambda p: float("inf") if p is None else p, default=None)
    failures = []
    if monitor.guard_tripped:
        failures.append(f"stopped at +{GUARD_MIB} MiB, server killed")
    if monitor.died:
        failures.append("the server died")
    growth = monitor.growth_mib()
    if growth > GOAL_RSS_MIB:
        failures.append(f"RSS +{growth:.0f} MiB")
    if len(answered) < len(monitor.probes):
        failures.append(f"administrator unanswered {len(monitor.probes) - len(answered)}x")
    elif worst is not None and worst * 1000 > GOAL_ADMIN_MS:
        failures.append(f"administrator {worst * 1000:.0f} ms")
    counts, slowest, wrong = judge(outcomes, right_2xx, may_hold)
    failures += wrong

    worst_text = "n/a" if worst is None and not monitor.probes else (
        f">{PROBE_TIMEOUT_S * 1000:.0f} ms" if worst is None else f"{worst * 1000:.1f} ms")
    median_text = f"{statistics.median(answered) * 1000:.1f} ms" if answered else "n/a"
    answers = " ".join(f"{key}x{n}" for key, n in sorted(counts.items())) or "-"
    print(COLUMNS.format(label, f"+{growth:.0f} MiB", worst_text, median_text,
                         f"{len(answered)}/{len(monitor.probes)}", answers,
                         "-" if slowest is None else f"{slowest:.2f} s",
                         "PASS" if not failures else "FAIL: " + "; ".join(failures)), flush=True)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    sub.add_parser("device-address")
    sub.add_parser("header")
    bomb = sub.add_parser("make-bomb")
    bomb.add_argument("file")
    bombs = sub.add_parser("make-pdf-bombs")
    bombs.add_argument("folder")
    for command in ("pdf-thumbnail", "stop-with-pdf-bomb"):
        pdf = sub.add_parser(command)
        pdf.add_argument("--port", type=int, required=True)
        pdf.add_argument("--pid", type=int, required=True)
        pdf.add_argument("--name", required=True)
        pdf.add_argument("--deadline", type=float, default=10.0)
    tool = sub.add_parser("pdf-tool")
    tool.add_argument("--port", type=int, required=True)
    tool.add_argument("--pid", type=int, required=True)
    tool.add_argument("--file", required=True)
    tool.add_argument("--tool", default="split-pdf")
    tool.add_argument("--label", default="a PDF whose object stream inflates")
    attack = sub.add_parser("run")
    attack.add_argument("attack", choices=sorted(ATTACKS))
    attack.add_argument("--port", type=int, required=True)
    attack.add_argument("--pid", type=int, required=True)
    attack.add_argument("--device", required=True)
    attack.add_argument("--shared", required=True)
    attack.add_argument("--bomb", default="")
    flooding = sub.add_parser("flood")
    flooding.add_argument("--port", type=int, required=True)
    flooding.add_argument("--pid", type=int, required=True)
    flooding.add_argument("--device", required=True)
    both = sub.add_parser("bombs-and-flood")
    both.add_argument("--port", type=int, required=True)
    both.add_argument("--pid", type=int, required=True)
    both.add_argument("--device", required=True)
    both.add_argument("names", nargs="+")
    args = parser.parse_args()
    if args.command == "device-address":
        print(device_address())
    elif args.command == "header":
        header()
    elif args.command == "make-bomb":
        make_bomb(args.file)
    elif args.command == "flood":
        flood(args)
    elif args.command == "bombs-and-flood":
        bombs_and_flood(args)
    elif args.command == "make-pdf-bombs":
        make_pdf_bombs(args.folder)
    elif args.command == "pdf-thumbnail":
        pdf_thumbnail(args)
    elif args.command == "pdf-tool":
        pdf_tool(args)
    elif args.command == "stop-with-pdf-bomb":
        stop_with_pdf_bomb(args)
    else:
        threading.stack_size(512 * 1024)
        run(args)


if __name__ == "__main__":
    main()
