#!/usr/bin/env bash
# Side-by-side download benchmark: hoist-fetch with 1, 4 and 8 ranges, curl, wget, aria2c
# (-x1, -x4, -x8) and a tmpfs-to-tmpfs cp as the limit, on a 1 GiB and a 64 MiB incompressible
# file served by nginx on 127.0.0.1 from tmpfs into tmpfs. Runs alternate between the tools;
# every output is compared with its source. Raw rows go to $RESULTS (TSV), the summary to stdout.
#   bench/compare_downloaders.sh [RUNS]      (BUILD_DIR or FETCH pick the hoist-fetch binary)
source "$(dirname "$0")/lib.sh"

RUNS=${1:-5}
RESULTS=${RESULTS:-$BENCH_DIR/results-$(date +%Y%m%d-%H%M%S).tsv}
bench_require
bench_setup big.bin:1073741824 small.bin:67108864

TOOLS=(hoist-fetch-1 hoist-fetch-4 hoist-fetch-8 curl wget aria2c-x1 aria2c-x4 aria2c-x8 cp)

run_tool() {  # tool url output
    local tool=$1 url=$2 out=$3
    case $tool in
        hoist-fetch-*) "$FETCH" "$url" "$out" "${tool##*-}" >/dev/null ;;
        curl) curl -s -o "$out" "$url" ;;
        wget) wget -q -O "$out" "$url" ;;
        aria2c-x*) local n=${tool##*-x}
            aria2c -q -x "$n" -s "$n" -k 1M --file-allocation=none --allow-overwrite=true \
                --auto-file-renaming=false --console-log-level=error --summary-interval=0 \
                -d "$(dirname "$out")" -o "$(basename "$out")" "$url" ;;
        cp) cp "$WWW/${url##*/}" "$out" ;;
    esac
}

printf 'file\ttool\trun\twall_s\tcpu_s\trss_kib\trequests\tbody_bytes\n' > "$RESULTS"
for run in $(seq "$RUNS"); do
    for file in big.bin small.bin; do
        for tool in "${TOOLS[@]}"; do
            out=$OUT/$file
            rm -f "$out"
            : > "$RUN/access.log"
            /usr/bin/time -o "$RUN/time" -f '%e %U %S %M' \
                bash -c "$(declare -f run_tool); FETCH=$FETCH WWW=$WWW run_tool $tool http://127.0.0.1:$PORT/$file $out"
            cmp -s "$out" "$WWW/$file" || { echo "bench: $tool run $run: $file differs" >&2; exit 1; }
            read -r wall user sys rss < "$RUN/time"
            read -r requests bytes < <(log_counts)
            cpu=$(python3 -c "print(round($user + $sys, 2))")
            printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$tool" "$run" "$wall" "$cpu" "$rss" \
                "$requests" "$bytes" >> "$RESULTS"
        done
    done
done
rm -f "$OUT"/*
echo "cores: $(nproc); runs: $RUNS; raw rows: $RESULTS"
python3 "$BENCH_DIR/summarize.py" "$RESULTS"
