#!/usr/bin/env bash
# Side-by-side download benchmark: hoist-fetch with 1, 4 and 8 ranges, curl, wget, aria2c
# (-x1, -x4, -x8) and a tmpfs-to-tmpfs cp as the limit, on incompressible files (1 GiB,
# 256 MiB, 64 MiB, 300 KB) served by nginx on 127.0.0.1 from tmpfs into tmpfs. Runs alternate
# between the tools; every output is compared with its source. Raw rows go to $RESULTS (TSV),
# the summary to stdout.
#   bench/compare_downloaders.sh [RUNS]
# BUILD_DIR or FETCH pick the hoist-fetch binary; FETCH_B adds a second one as hoist-b-N (an
# A/B of two builds in the same runs); FILES ("name:bytes ..."), TOOLS and NGINX_WORKERS
# narrow the run; LIMITED=1 fetches through nginx's limit_rate of 4 MB/s per connection;
# DELAY_MS=20 puts bench/delay_relay.py in front of nginx (20 ms each way: a 40 ms round trip).
source "$(dirname "$0")/lib.sh"

RUNS=${1:-5}
RESULTS=${RESULTS:-$BENCH_DIR/results-$(date +%Y%m%d-%H%M%S).tsv}
bench_require
read -r -a FILE_SIZES <<< "${FILES:-big.bin:1073741824 mid.bin:268435456 small.bin:67108864 tiny.bin:300000}"
bench_setup "${FILE_SIZES[@]}"
PREFIX=$([ "${LIMITED:-0}" = 1 ] && echo /limited || true)
URL_PORT=$PORT
if [ -n "${DELAY_MS:-}" ]; then
    coproc RELAY { exec python3 "$BENCH_DIR/delay_relay.py" "$PORT" "$DELAY_MS"; }
    read -r URL_PORT <&"${RELAY[0]}"
    trap 'kill "$RELAY_PID" 2>/dev/null; bench_teardown' EXIT
fi

read -r -a TOOLS <<< "${TOOLS:-hoist-fetch-1 hoist-fetch-4 hoist-fetch-8 curl wget aria2c-x1 aria2c-x4 aria2c-x8 cp}"

run_tool() {  # tool url output
    local tool=$1 url=$2 out=$3
    case $tool in
        hoist-fetch-*) "$FETCH" "$url" "$out" "${tool##*-}" >/dev/null ;;
        hoist-b-*) "$FETCH_B" "$url" "$out" "${tool##*-}" >/dev/null ;;
        curl) curl -s -o "$out" "$url" ;;
        wget) wget -q -O "$out" "$url" ;;
        aria2c-x*) local n=${tool##*-x}
            aria2c -q -x "$n" -s "$n" -k 1M --file-allocation=none --allow-overwrite=true \
                --auto-file-renaming=false --console-log-level=error --summary-interval=0 \
                -d "$(dirname "$out")" -o "$(basename "$out")" "$url" ;;
        cp) cp "$WWW/${url##*/}" "$out" ;;
    esac
}

printf 'file\ttool\trun\twall_s\tcpu_s\trss_kib\trequests\tbody_bytes\tunranged_bytes\n' > "$RESULTS"
for run in $(seq "$RUNS"); do
    for entry in "${FILE_SIZES[@]}"; do
        file=${entry%%:*}
        for tool in "${TOOLS[@]}"; do
            out=$OUT/$file
            rm -f "$out"
            : > "$RUN/access.log"
            python3 "$BENCH_DIR/run_timed.py" "$RUN/time" \
                bash -c "$(declare -f run_tool); FETCH=$FETCH FETCH_B=${FETCH_B:-} WWW=$WWW run_tool $tool http://127.0.0.1:$URL_PORT$PREFIX/$file $out"
            cmp -s "$out" "$WWW/$file" || { echo "bench: $tool run $run: $file differs" >&2; exit 1; }
            read -r wall user sys rss < "$RUN/time"
            read -r requests bytes unranged < <(log_counts)
            cpu=$(python3 -c "print(round($user + $sys, 4))")
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$tool" "$run" "$wall" "$cpu" "$rss" \
                "$requests" "$bytes" "$unranged" >> "$RESULTS"
        done
    done
done
rm -f "$OUT"/*
echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg); runs: $RUNS; delay: ${DELAY_MS:-0} ms each way; raw rows: $RESULTS"
python3 "$BENCH_DIR/summarize.py" "$RESULTS"
