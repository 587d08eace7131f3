#!/usr/bin/env bash
# The installer's whole job against the sum of its parts done by standard tools, on loopback:
#   hoist      launch of hoist.app -> the installed product reports that it runs
#              (remote configuration, side file, download with its digests, unpacking, launch, running check)
#   tools      curl download + md5sum + unzip + start of the product, one after the other
# and the time from hoist's launch to its first window on screen (from libhoist-driver.so).
# and how late the window's event loop runs a 10 ms timer while it installs (p99, from the
# driver's latency meter). The archive holds the demo product and BENCH_MIB MiB of
# incompressible filler in BENCH_FILES files; the server (nginx), the downloads and the
# Applications folders live on tmpfs (/dev/shm).
#   bench/e2e/launch_to_running.sh [BUILD]    (BENCH_MIB=256, BENCH_FILES=3000, BENCH_RUNS=5)
# BENCH_LIMIT_RATE (e.g. 4m) caps each connection of the server, as real networks do;
# BENCH_PARTS="1 4" instead compares hoist with those values of init.txt's downloadParts, runs
# alternating (the tools are not run then).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build/default}" && pwd)
mib=${BENCH_MIB:-256}
files=${BENCH_FILES:-3000}
runs=${BENCH_RUNS:-5}
work=$(mktemp -d /dev/shm/hoist-bench-e2e.XXXXXX)
server=$work/server
product_pids=()

cleanup() {
    local pid
    for pid in "${product_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    "$root/tools/demo-server/demo-server.sh" stop "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
# Arithmetic on decimal seconds (awk is always there).
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

make_archive() {
    local stage=$work/stage
    mkdir -p "$stage" "$work/www/cdn" "$work/www/dl"
    cp -a "$build/examples/demo-product/official/Hoist Demo.app" "$stage/"
    local filler="$stage/Hoist Demo.app/Contents/Resources/filler" i
    mkdir -p "$filler"
    head -c "$((mib << 20))" /dev/urandom >"$work/filler.bin"
    (cd "$filler" && split -n "$files" -a 4 -d "$work/filler.bin" part-)
    rm -f "$work/filler.bin"
    (cd "$stage" && zip -r -q -X "$work/www/cdn/HoistDemo.zip" "Hoist Demo.app")
    local digest
    digest=$(md5sum "$work/www/cdn/HoistDemo.zip" | cut -d' ' -f1)
    echo "$digest *HoistDemo-2.0.1.zip" >"$work/www/cdn/HoistDemo.zip.md5"
    cp "$work/www/cdn/HoistDemo.zip" "$work/www/cdn/HoistDemo.zip.md5" "$work/www/dl/"
    rm -rf "$stage"
}

# A bundle identifier of its own, so another hoist running on the machine is not taken for a
# second copy of this one.
prepare_bundle() {
    cp -a "$build/hoist.app" "$work/hoist.app"
    sed -i "s|<string>com.hoist.installer</string>|<string>com.hoist.installer.bench$$</string>|" \
        "$work/hoist.app/Contents/Info.plist"
}

# init.txt of the bundle; with a number, its downloadParts.
write_init() {
    local base=$1 parts=${2:-}
    local parts_line=""
    [ -n "$parts" ] && parts_line="<key>downloadParts</key><integer>$parts</integer>"
    cat >"$work/hoist.app/Contents/Resources/init.txt" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>productID</key><string>hoistdmo</string>
<key>productGUID</key><string>{6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f}</string>
<key>isGA</key><false/>
<key>product</key><string>Hoist Demo</string>
<key>BundleId</key><string>com.hoist.demo</string>
<key>inteldownloadcdn</key><string>$base/cdn/HoistDemo.zip</string>
<key>inteldownload</key><string>$base/dl/HoistDemo.zip</string>
<key>M1downloadcdn</key><string>$base/cdn/HoistDemo.zip</string>
<key>M1download</key><string>$base/dl/HoistDemo.zip</string>
$parts_line
</dict></plist>
EOF
}

# Seconds since epoch at which the product of this run reported its start.
product_start() {
    local report=$1 i
    for i in $(seq 1 3000); do
        if [ -s "$report" ] && grep -q ' time=' "$report"; then
            sed -n 's/.* time=\([0-9.]*\).*/\1/p' "$report" | head -1
            return
        fi
        sleep 0.01
    done
    echo "bench: the product never reported its start" >&2
    return 1
}

remember_product() {
    local pid
    pid=$(sed -n 's/^started pid=\([0-9]*\) .*/\1/p' "$1" | head -1)
    [ -n "$pid" ] && product_pids+=("$pid")
    return 0
}

run_hoist() {
    local run=$work/hoist-$1 t0 started shown
    mkdir -p "$run/Applications" "$run/data" "$run/config" "$run/driver" "$run/runtime"
    chmod 700 "$run/runtime"
    t0=$(now)
    env QT_QPA_PLATFORM=offscreen HOIST_APPLICATIONS_DIR="$run/Applications" \
        XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config" XDG_RUNTIME_DIR="$run/runtime" \
        LD_PRELOAD="$build/lib/libhoist-driver.so" HOIST_DRIVER_DIR="$run/driver" HOIST_DRIVER_LATENCY=1 \
        HOIST_DEMO_REPORT="$run/product.log" HOIST_DEMO_LINGER=1 \
        "$work/hoist.app/Contents/MacOS/hoist" >"$run/output.txt" 2>&1
    started=$(product_start "$run/product.log")
    remember_product "$run/product.log"
    shown=$(grep -o '"firstWindowShownAt":[0-9.]*' "$run/driver/states.jsonl" | head -1 | cut -d: -f2)
    local late
    late=$(sed -n 's/.* p99 \([0-9.]*\) .*/\1/p' "$run/driver/latency.txt" 2>/dev/null)
    echo "$(calc "$started - $t0") $(calc "${shown:-$t0} - $t0") ${late:-0}"
    # This runs in a subshell, so the product is ended here: it writes into $run until it goes.
    local pid i
    pid=$(sed -n 's/^started pid=\([0-9]*\) .*/\1/p' "$run/product.log" | head -1)
    if [ -n "$pid" ]; then
        kill -TERM "$pid" 2>/dev/null || true
        for i in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.01; done
    fi
    rm -rf "$run"
}

run_tools() {
    local run=$work/tools-$1 t0 started
    mkdir -p "$run/Applications"
    t0=$(now)
    curl -s -o "$run/HoistDemo.zip" "$base/cdn/HoistDemo.zip"
    [ "$(md5sum "$run/HoistDemo.zip" | cut -d' ' -f1)" = "$(cut -d' ' -f1 "$work/www/cdn/HoistDemo.zip.md5")" ] ||
        { echo "bench: digest mismatch" >&2; exit 1; }
    unzip -o -q "$run/HoistDemo.zip" -d "$run/Applications"
    QT_QPA_PLATFORM=offscreen HOIST_DEMO_REPORT="$run/product.log" HOIST_DEMO_LINGER=1 \
        "$run/Applications/Hoist Demo.app/Contents/MacOS/HoistDemo" >/dev/null 2>&1 &
    product_pids+=($!)
    started=$(product_start "$run/product.log")
    calc "$started - $t0"
    wait
    rm -rf "$run"
}

median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }
range() { sort -g | awk 'NR==1{lo=$1} {hi=$1} END {printf "%.3f-%.3f", lo, hi}'; }

make_archive
port=$(DEMO_SERVER_LIMIT_RATE=${BENCH_LIMIT_RATE:-} "$root/tools/demo-server/demo-server.sh" start "$server" "$work/www")
base="http://127.0.0.1:$port"
prepare_bundle
size=$(stat -c %s "$work/www/cdn/HoistDemo.zip")
limit=${BENCH_LIMIT_RATE:+, limit_rate $BENCH_LIMIT_RATE per connection}

if [ -n "${BENCH_PARTS:-}" ]; then
    read -r -a parts_list <<<"$BENCH_PARTS"
    declare -A times
    for i in $(seq 1 "$runs"); do
        for parts in "${parts_list[@]}"; do
            write_init "$base" "$parts"
            read -r total _ < <(run_hoist "$i")
            times[$parts]+="$total "
        done
    done
    echo "archive: $size bytes ($mib MiB filler), $runs runs each alternating, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), tmpfs, nginx on 127.0.0.1$limit"
    first=${parts_list[0]}
    m1=$(printf '%s\n' ${times[$first]} | median)
    for parts in "${parts_list[@]}"; do
        m=$(printf '%s\n' ${times[$parts]} | median)
        printf 'downloadParts %-3s launch -> product running   median %s s  (%s)  %.2fx faster than %s\n' \
            "$parts" "$m" "$(printf '%s\n' ${times[$parts]} | range)" "$(calc "$m1 / $m")" "$first"
    done
    exit 0
fi
write_init "$base"

hoist_times=() window_times=() tool_times=() late_times=()
for i in $(seq 1 "$runs"); do
    read -r total window late < <(run_hoist "$i")
    hoist_times+=("$total")
    window_times+=("$window")
    late_times+=("$late")
    tool_times+=("$(run_tools "$i")")
done

h=$(printf '%s\n' "${hoist_times[@]}" | median)
t=$(printf '%s\n' "${tool_times[@]}" | median)
w=$(printf '%s\n' "${window_times[@]}" | median)
echo "archive: $size bytes ($mib MiB filler in $files files), $runs runs each, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), tmpfs, nginx on 127.0.0.1"
printf 'hoist launch -> product running   median %s s  (%s)\n' "$h" "$(printf '%s\n' "${hoist_times[@]}" | range)"
printf 'curl + md5sum + unzip + start     median %s s  (%s)\n' "$t" "$(printf '%s\n' "${tool_times[@]}" | range)"
printf 'ratio hoist / tools               %.2f\n' "$(calc "$h / $t")"
printf 'hoist launch -> window shown      median %.0f ms  (%s s)\n' "$(calc "$w * 1000")" "$(printf '%s\n' "${window_times[@]}" | range)"
printf 'event loop lateness while installing, p99 of each run: median %s ms  (%s)\n' \
    "$(printf '%s\n' "${late_times[@]}" | median)" "$(printf '%s\n' "${late_times[@]}" | range)"
