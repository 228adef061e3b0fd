#!/usr/bin/env bash
# One approved device attacks the server, one attack after another, each
# against a fresh server with fresh data: chunk totals of 2^34, bodies declared
# far larger than sent, deeply nested JSON, tables filled with huge keys (the
# pending list through the tunnel, typing targets, comments, chat fields),
# thumbnail bombs, the handler pool held by slow readers and slow bodies, and
# thousands of requests parked behind a share held by slow bodies.
# First, from this machine alone, PDF bombs: the thumbnail of a PDF whose font
# inflates to 1 GiB and of one with 40 MiB of fills to draw, each refused
# within the thumbnail's deadline, a PDF whose object stream inflates to 1 GiB
# and a plain PDF of four million tokens, each sent to split-pdf (refused,
# its memory bounded), and a stop while a bomb is
# drawn.
# Meanwhile the server's memory and the local administrator's answer time are
# measured every 50 ms (bench/attack_client.py). Each row says PASS or FAIL
# against the goals; a failing attack does not end the bench. A last row has
# a device that is not approved open 12 000 connections that never finish
# their request (a head that stops short, the one byte that opens TLS, a
# ClientHello) and measures what the server holds for them; the very last has
# both PDF bombs drawn while that device floods the server, and times the
# administrator's answers.
source "$(dirname "$0")/common.sh"
# The flood's 12 000 connections need as many descriptors in the server.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
binary=$1
client=$(cd "$(dirname "$0")" && pwd)/attack_client.py
attacks=${BENCH_ATTACKS:-idle totals declared-bodies deep-json pending-list typing-table comments chat-fields \
thumbnail-bomb slow-readers slow-bodies parked-requests}

bench_setup

stop_tarnwell() {
  kill -KILL "$TARNWELL_PID" 2>/dev/null || true
  wait "$TARNWELL_PID" 2>/dev/null || true
}

if [ "${BENCH_PDF_BOMBS:-1}" = 1 ]; then
  python3 "$client" make-pdf-bombs "$BENCH_TMP"
  for bomb in font-bomb.pdf slow.pdf; do
    rm -rf "$BENCH_TMP/home" "$BENCH_TMP/appdata"
    start_tarnwell "$binary"
    cp "$BENCH_TMP/$bomb" "$TARNWELL_HOME/Downloads/ServerUploads/"
    timeout -s KILL 60 python3 "$client" pdf-thumbnail --port "$TARNWELL_PORT" --pid "$TARNWELL_PID" --name "$bomb" \
      --deadline 10 || echo "a PDF bomb thumbnail ($bomb): the client ended with status $?"
    stop_tarnwell
  done
  rm -rf "$BENCH_TMP/home" "$BENCH_TMP/appdata"
  start_tarnwell "$binary"
  timeout -s KILL 60 python3 "$client" pdf-tool --port "$TARNWELL_PORT" --pid "$TARNWELL_PID" \
    --file "$BENCH_TMP/objstm-bomb.pdf" --tool split-pdf ||
    echo "a PDF whose object stream inflates, through split-pdf: the client ended with status $?"
  timeout -s KILL 60 python3 "$client" pdf-tool --port "$TARNWELL_PORT" --pid "$TARNWELL_PID" \
    --file "$BENCH_TMP/tokens.pdf" --tool split-pdf --label "a plain PDF of four million tokens" ||
    echo "a plain PDF of four million tokens, through split-pdf: the client ended with status $?"
  stop_tarnwell
  rm -rf "$BENCH_TMP/home" "$BENCH_TMP/appdata"
  start_tarnwell "$binary"
  cp "$BENCH_TMP/slow.pdf" "$TARNWELL_HOME/Downloads/ServerUploads/"
  timeout -s KILL 60 python3 "$client" stop-with-pdf-bomb --port "$TARNWELL_PORT" --pid "$TARNWELL_PID" \
    --name slow.pdf || echo "stop with a PDF bomb running: the client ended with status $?"
  stop_tarnwell
fi

device=$(python3 "$client" device-address)
if [ -z "$device" ]; then
  echo "attack bench skipped: this machine has no IPv4 address besides loopback for the device to come from"
  exit 0
fi
python3 "$client" make-bomb "$BENCH_TMP/bomb.tif"
echo "The device is $device (approved), the administrator 127.0.0.1."
python3 "$client" header

passed=0
attacked=0
for attack in $attacks; do
  [ "$attack" = flood ] && continue  # the last row, below
  rm -rf "$BENCH_TMP/home" "$BENCH_TMP/appdata"
  start_tarnwell "$binary"
  approved=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
    -d "{\"ip\": \"$device\"}" "http://127.0.0.1:$TARNWELL_PORT/api/approve-ip")
  # Refusals of a device that is not admitted would pass for answers to the attack.
  admitted=$(curl -s --interface "$device" "http://$device:$TARNWELL_PORT/api/check-auth" | tr -d ' ')
  if [ "$approved" != 200 ] || [[ "$admitted" != *'"authorized":true'* ]]; then
    row="$attack: the device was not admitted (approval answered $approved, its check-auth: $admitted)"
  else
    # Bounded whatever the server does: the client stops itself well before.
    row=$(timeout -s KILL 40 python3 "$client" run "$attack" --port "$TARNWELL_PORT" --pid "$TARNWELL_PID" \
      --device "$device" --shared "$TARNWELL_HOME/Downloads/ServerUploads" --bomb "$BENCH_TMP/bomb.tif") ||
      row="$row $attack: the attack client ended with status $?"
  fi
  echo "$row"
  stop_tarnwell
  if [ "$attack" != idle ]; then
    attacked=$((attacked + 1))
    [[ "$row" == *" PASS" ]] && passed=$((passed + 1))
  fi
done
echo "Attacks within every goal: $passed of $attacked"

if [ -z "${BENCH_ATTACKS:-}" ] || [[ " $BENCH_ATTACKS " == *" flood "* ]]; then
  rm -rf "$BENCH_TMP/home" "$BENCH_TMP/appdata"
  start_tarnwell "$binary"
  timeout -s KILL 120 python3 "$client" flood --port "$TARNWELL_PORT" --pid "$TARNWELL_PID" --device "$device" ||
    echo "memory held by 12 000 connections of an unapproved device: the client ended with status $?"
  stop_tarnwell
fi

if [ -z "${BENCH_ATTACKS:-}" ] || [[ " $BENCH_ATTACKS " == *" bombs-and-flood "* ]]; then
  rm -rf "$BENCH_TMP/home" "$BENCH_TMP/appdata"
  [ -f "$BENCH_TMP/slow.pdf" ] || python3 "$client" make-pdf-bombs "$BENCH_TMP"
  start_tarnwell "$binary"
  cp "$BENCH_TMP/font-bomb.pdf" "$BENCH_TMP/slow.pdf" "$TARNWELL_HOME/Downloads/ServerUploads/"
  timeout -s KILL 120 python3 "$client" bombs-and-flood --port "$TARNWELL_PORT" --pid "$TARNWELL_PID" \
    --device "$device" font-bomb.pdf slow.pdf ||
    echo "the administrator during PDF bombs and a connection flood: the client ended with status $?"
  stop_tarnwell
fi
