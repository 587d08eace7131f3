#!/usr/bin/env bash
# What a download costs the origin server, directly and through a squid forward proxy (no cache)
# on 127.0.0.1: the body bytes nginx logged for one download of an incompressible file, against
# the file's size. The probe's share shows in the unranged column (whole-file probes) and in the
# extra over 1.00x.
#   bench/probe_egress.sh [RUNS]
# FETCH picks the hoist-fetch binary, FETCH_B adds a second one (an older build) as hoist-b-N;
# FILES ("name:bytes ...") and TOOLS narrow the run.
source "$(dirname "$0")/lib.sh"

RUNS=${1:-3}
bench_require
command -v squid >/dev/null 2>&1 || { echo "bench: missing: squid" >&2; exit 1; }
read -r -a FILE_SIZES <<< "${FILES:-small.bin:67108864 tiny.bin:3145728}"
bench_setup "${FILE_SIZES[@]}"
read -r -a TOOLS <<< "${TOOLS:-hoist-fetch-1 hoist-fetch-8 ${FETCH_B:+hoist-b-1 hoist-b-8} curl aria2c-x8}"

SQUID_DIR=$RUN/squid
mkdir -p "$SQUID_DIR" && chmod 0777 "$SQUID_DIR" "$RUN"
SQUID_PORT=$(free_port)
cat > "$SQUID_DIR/squid.conf" <<CONF
http_port 127.0.0.1:$SQUID_PORT
pid_filename $SQUID_DIR/squid.pid
access_log stdio:$SQUID_DIR/access.log squid
cache_log $SQUID_DIR/cache.log
cache_store_log none
cache deny all
cache_mem 4 MB
coredump_dir $SQUID_DIR
netdb_filename none
pinger_enable off
shutdown_lifetime 0 seconds
acl loopback src 127.0.0.1
http_access allow loopback
http_access deny all
CONF
squid -N -f "$SQUID_DIR/squid.conf" > "$SQUID_DIR/squid.out" 2>&1 &
SQUID_PID=$!
trap 'kill $SQUID_PID 2>/dev/null; wait $SQUID_PID 2>/dev/null; bench_teardown' EXIT
for _ in $(seq 100); do
    curl -s -o /dev/null -x "http://127.0.0.1:$SQUID_PORT" "http://127.0.0.1:$PORT/" && break || sleep 0.1
done

run_tool() {  # tool url output
    local tool=$1 url=$2 out=$3
    case $tool in
        hoist-fetch-*) "$FETCH" "$url" "$out" "${tool##*-}" >/dev/null 2>&1 ;;
        hoist-b-*) "$FETCH_B" "$url" "$out" "${tool##*-}" >/dev/null 2>&1 ;;
        curl) curl -s -o "$out" "$url" ;;
        aria2c-x*) local n=${tool##*-x}
            aria2c -q -x "$n" -s "$n" -k 1M --file-allocation=none --allow-overwrite=true \
                --auto-file-renaming=false --console-log-level=error --summary-interval=0 \
                ${http_proxy:+--all-proxy="$http_proxy"} \
                -d "$(dirname "$out")" -o "$(basename "$out")" "$url" ;;
    esac
}

printf 'file\tbytes\ttool\tpath\trun\trequests\tserved\tunranged\tratio\n'
for run in $(seq "$RUNS"); do
    for entry in "${FILE_SIZES[@]}"; do
        file=${entry%%:*} size=${entry##*:}
        for tool in "${TOOLS[@]}"; do
            for path in direct squid; do
                out=$OUT/$file
                rm -f "$out"
                : > "$RUN/access.log"
                if [ "$path" = squid ]; then
                    http_proxy=http://127.0.0.1:$SQUID_PORT no_proxy= run_tool "$tool" "http://127.0.0.1:$PORT/$file" "$out"
                else
                    run_tool "$tool" "http://127.0.0.1:$PORT/$file" "$out"
                fi
                cmp -s "$out" "$WWW/$file" || { echo "bench: $tool $path: $file differs" >&2; exit 1; }
                sleep 0.3  # nginx logs an aborted answer when its connection closes
                read -r requests bytes unranged < <(log_counts)
                ratio=$(python3 -c "print(f'{$bytes / $size:.4f}')")
                printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$size" "$tool" "$path" "$run" \
                    "$requests" "$bytes" "$unranged" "$ratio"
            done
        done
    done
done
