#!/usr/bin/env bash
# Kill -9 of hoist-fetch in the middle of a 1 GiB download with NPARTS ranges, then a second
# run: checks the file against its source and reports how many bytes the second run received
# beyond what was missing (bytes the first run wrote but had not yet recorded in the trailer).
#   bench/resume_after_kill.sh [NPARTS] [KILL_AFTER_S]
source "$(dirname "$0")/lib.sh"

NPARTS=${1:-8}
KILL_AFTER=${2:-0.3}
bench_require
bench_setup big.bin:1073741824
URL=http://127.0.0.1:$PORT/big.bin
out=$OUT/big.bin

: > "$RUN/access.log"
"$FETCH" "$URL" "$out" "$NPARTS" >/dev/null &
pid=$!
sleep "$KILL_AFTER"
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
read -r first_requests first_bytes _ < <(log_counts)

# Per range: recorded next offset, and how far past it the file already holds the source's
# bytes (written, not recorded).
python3 - "$out" "$WWW/big.bin" > "$RUN/trailer" <<'PY'
import struct, sys
path, src = sys.argv[1], sys.argv[2]
length = 1073741824
with open(path, "rb") as f, open(src, "rb") as s:
    f.seek(length)
    count = struct.unpack("<i", f.read(4))[0]
    missing = unrecorded = 0
    for i in range(count):
        nxt, last = struct.unpack("<qq", f.read(16))
        missing += last - nxt + 1
        pos = f.tell()
        f.seek(nxt); s.seek(nxt)
        a, b = f.read(min(1 << 20, last - nxt + 1)), s.read(min(1 << 20, last - nxt + 1))
        k = 0
        while k < len(a) and a[k] == b[k] and a[k:k+16] != b"\0" * 16:
            k += 1
        unrecorded += k
        f.seek(pos)
print(count, missing, unrecorded)
PY
read -r count recorded_missing unrecorded < "$RUN/trailer"

: > "$RUN/access.log"
"$FETCH" "$URL" "$out" 1 >/dev/null
read -r requests bytes _ < <(log_counts)
ranged_bytes=$(awk '$5 != "\"-\"" {b+=$4} END {print b+0}' "$RUN/access.log")
cmp -s "$out" "$WWW/big.bin" && same=yes || same=NO
truly_missing=$((recorded_missing - unrecorded))
echo "ranges: $count; killed after ${KILL_AFTER}s; first run: $first_requests requests, $first_bytes bytes served"
echo "second run: $requests requests, $bytes body bytes served ($ranged_bytes to ranged requests, the rest pushed at the probe before it closed)"
echo "recorded missing: $recorded_missing; truly missing: $truly_missing"
echo "ranged bytes beyond what was missing: $((ranged_bytes - truly_missing)) ($(( (ranged_bytes - truly_missing) / count )) per range); identical: $same"
