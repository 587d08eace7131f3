#!/usr/bin/env bash
# Runs the installer's main job from the build in $1 (build/default by default) the way a
# product team ships it: `hoist-publish release` makes a signed site from the demo's publisher
# file (build/*/examples/hoist-demo.json, made from examples/publish/) with the demo product's
# archives, their side files and signatures, the remote configuration, the carousel packages
# and a branded installer bundle; a real nginx on 127.0.0.1 serves it and `hoist-publish
# check` checks it there; a local collector receives the telemetry; the branded installer
# installs into a sandbox Applications folder, starts the product and quits. Then a summary is
# printed and every process started here is stopped. The demo's key pair is made in
# BUILD/demo/keys on the first run and used again afterwards.
#
# The sandbox stays in BUILD/demo/sandbox, so a second run finds the product installed in the
# same version and shows the reinstall dialog. Settings (environment):
#   DEMO_FRESH=1      start from an empty sandbox
#   DEMO_RATIO=N      install_B_ratio of the remote configuration (default 0: official edition;
#                     100: always the release edition)
#   DEMO_ANSWER=...   how the reinstall dialog is answered without a display: reinstall
#                     (default), start or close; with a display you answer it yourself
#   DEMO_RATE=...     nginx rate limit per connection, so the progress bar can be watched
#                     (default 120k; "off" for full speed)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/collector.sh
source "$root/scripts/collector.sh"
build=$(cd "${1:-build/default}" 2>/dev/null && pwd) || {
    echo "demo: build folder ${1:-build/default} does not exist (run make build)" >&2
    exit 1
}
demo=$build/demo
sandbox=$demo/sandbox
run_dir=$demo/last-run
server_prefix=$demo/server
site=$demo/site
keys=$demo/keys
publish=$build/bin/hoist-publish
installer_name="Hoist Demo Installer"
installer=$site/installer/$installer_name.app
started_pids=()
# What the processes started here put in the temporary folder (hoist's front-request socket
# among it) stays in the demo folder.
export TMPDIR=$demo/tmp

say() { printf '%s\n' "$*"; }
die() {
    echo "demo: $*" >&2
    exit 1
}

need() {
    [ -e "$1" ] || die "$1 is missing (${2:-run make build})"
}

check_build() {
    need "$build/hoist.app/Contents/MacOS/hoist"
    need "$build/bin/tally-collector"
    need "$build/lib/libhoist-driver.so"
    need "$build/examples/HoistDemo.zip"
    need "$build/examples/HoistDemo-r.zip"
    need "$publish"
    need "$build/examples/hoist-demo.json"
    command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || die "nginx is not installed (run scripts/bootstrap.sh)"
}

# Every process this script started, stopped by its PID.
cleanup() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    stop_products
    "$root/tools/demo-server/demo-server.sh" stop "$server_prefix" 2>/dev/null || true
}
trap cleanup EXIT

# The demo product reports its PID when it starts; stop the ones still running from here.
stop_products() {
    local pid exe
    [ -f "$run_dir/product.log" ] || return 0
    for pid in $(sed -n 's/^started pid=\([0-9]*\) .*/\1/p' "$run_dir/product.log"); do
        exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
        case $exe in "$sandbox"/*) kill -TERM "$pid" 2>/dev/null || true ;; esac
    done
}

# The demo's key pair, made once: the private key never leaves BUILD/demo/keys.
ensure_keys() {
    if [ ! -f "$keys/publisher.key" ]; then
        "$publish" keys "$keys" >"$run_dir/keys.txt" || die "hoist-publish keys failed"
        say "  a new key pair in $keys (public key $(cat "$keys/publisher.pub"))"
    fi
}

# The site, made for the address nginx serves it at, then checked there as the installer sees it.
publish_site() {
    "$publish" release "$build/examples/hoist-demo.json" --out "$site" \
        --base-address "http://127.0.0.1:$port/" --ab-ratio "${DEMO_RATIO:-0}" \
        >"$run_dir/release.txt" 2>&1 || {
        cat "$run_dir/release.txt" >&2
        die "hoist-publish release failed"
    }
    sed 's/^/    /' "$run_dir/release.txt"
    "$publish" check "http://127.0.0.1:$port/" --public-key "$keys/publisher.pub" \
        >"$run_dir/check.txt" 2>&1 || {
        cat "$run_dir/check.txt" >&2
        die "hoist-publish check failed"
    }
    say "  hoist-publish check: $(grep -c '^ok' "$run_dir/check.txt") checks passed on the served site"
}

start_server() {
    local rate=${DEMO_RATE:-120k}
    [ "$rate" = off ] && rate=""
    port=$(DEMO_SERVER_LIMIT_RATE=$rate "$root/tools/demo-server/demo-server.sh" start "$server_prefix" "$site") ||
        die "nginx did not start; see $server_prefix/error.log"
}

# Answers the reinstall dialog when nobody can: there is no display.
answer_dialogs() {
    local state=$run_dir/driver/state.json answered=""
    while kill -0 "$hoist_pid" 2>/dev/null; do
        if [ -z "$answered" ] && [ -f "$state" ] && grep -q '"name":"ReInstallWindowController"' "$state"; then
            sleep 1.5  # long enough for its screenshot and for a reader of the log
            case ${DEMO_ANSWER:-reinstall} in
                start) echo "click btnStart" >>"$run_dir/driver/commands" ;;
                close) echo "click btnClose" >>"$run_dir/driver/commands" ;;
                *) echo "click btnInstall" >>"$run_dir/driver/commands" ;;
            esac
            answered=yes
            say "  the reinstall dialog was answered: ${DEMO_ANSWER:-reinstall}"
        fi
        if [ -n "$answered" ] && [ "${DEMO_ANSWER:-reinstall}" != reinstall ] &&
            grep -q '"btnInstall":{[^}]*"visible":true' "$state" 2>/dev/null; then
            sleep 1
            # Back on the start screen: the run is over; quitting asks, and the answer is yes.
            echo "close" >>"$run_dir/driver/commands"
            sleep 1
            echo "press Yes" >>"$run_dir/driver/commands"
            answered=done
        fi
        sleep 0.1
    done
}

run_hoist() {
    local display_env=()
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        say "  the window opens on your display"
    else
        display_env=(QT_QPA_PLATFORM=offscreen)
        say "  no display: the window runs offscreen (screenshots below)"
    fi
    mkdir -p "$sandbox/Applications" "$sandbox/data" "$sandbox/config" "$sandbox/runtime"
    chmod 700 "$sandbox/runtime"
    env "${display_env[@]}" \
        HOIST_APPLICATIONS_DIR="$sandbox/Applications" \
        XDG_DATA_HOME="$sandbox/data" \
        XDG_CONFIG_HOME="$sandbox/config" \
        XDG_RUNTIME_DIR="$sandbox/runtime" \
        TALLY_ENDPOINT="http://127.0.0.1:$collector_port/mp/collect" \
        LD_PRELOAD="$build/lib/libhoist-driver.so" \
        HOIST_DRIVER_DIR="$run_dir/driver" HOIST_DRIVER_SHOTS=1 HOIST_TEST_VIEWS=1 \
        HOIST_DEMO_REPORT="$run_dir/product.log" HOIST_DEMO_LINGER=5 \
        "$installer/Contents/MacOS/hoist" >"$run_dir/hoist-output.txt" 2>&1 &
    hoist_pid=$!
    started_pids+=("$hoist_pid")
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        answer_dialogs &
        started_pids+=($!)
    fi
    local waited=0
    while kill -0 "$hoist_pid" 2>/dev/null && [ $waited -lt 1200 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$hoist_pid" 2>/dev/null; then
        say "  hoist did not finish within two minutes; stopping it"
        kill -TERM "$hoist_pid" 2>/dev/null || true
    fi
    set +e
    wait "$hoist_pid"
    hoist_status=$?
    set -e
}

product_running_check() {
    local pid
    pid=$(sed -n 's/^started pid=\([0-9]*\) .*/\1/p' "$run_dir/product.log" 2>/dev/null | tail -1)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        echo "running (pid $pid)"
    elif [ -n "$pid" ]; then
        echo "started (pid $pid), already ended"
    else
        echo "not started by this run"
    fi
}

summary() {
    local installed="$sandbox/Applications/Hoist Demo.app" version="" edition=""
    if [ -f "$installed/Contents/Info.plist" ]; then
        version=$(grep -A1 '<key>ProductVersion</key>' "$installed/Contents/Info.plist" | sed -n 's/.*<string>\(.*\)<\/string>.*/\1/p')
        edition=$(cat "$installed/Contents/Resources/edition.txt" 2>/dev/null || true)
    fi
    say ""
    say "== hoist demo summary =="
    say "hoist exit status:  $hoist_status"
    if [ -n "$version" ]; then
        say "installed bundle:   $installed (version $version, $edition edition)"
    else
        say "installed bundle:   none"
    fi
    say "product:            $(product_running_check)"
    say "installer:          $installer (branded by hoist-publish)"
    say "log file:           $sandbox/data/$installer_name/onlineInstall.log"
    say "server:             http://127.0.0.1:$port/ ($(wc -l <"$server_prefix/access.log") requests," \
        "$(sed -n 's/.*"body_bytes_sent":\([0-9]*\).*/\1/p' "$server_prefix/access.log" | awk '{s+=$1} END {print s+0}') body bytes)"
    say "telemetry events received ($(wc -l <"$run_dir/telemetry.jsonl") requests):"
    "$build/bin/tally-collector" --print "$run_dir/telemetry.jsonl" | sed 's/^/    /'
    say "screenshots of the views:"
    local shot found=""
    for shot in "$run_dir"/driver/shot-*.png; do
        [ -e "$shot" ] || continue
        say "    $shot"
        found=yes
    done
    [ -n "$found" ] || say "    none"
    if [ -n "$version" ]; then
        say "run 'make demo' again to see the reinstall dialog (same version installed);"
        say "DEMO_FRESH=1 make demo starts over."
    fi
}

main() {
    check_build
    [ "${DEMO_FRESH:-0}" = 1 ] && rm -rf "$sandbox"
    local second=""
    [ -d "$sandbox/Applications/Hoist Demo.app" ] && second=yes
    rm -rf "$run_dir"
    mkdir -p "$run_dir/driver" "$server_prefix" "$TMPDIR"
    rm -f "$server_prefix/access.log"
    say "hoist demo: $( [ -n "$second" ] && echo "second run (the product is installed: reinstall dialog)" || echo "first run (fresh sandbox)")"
    ensure_keys
    # nginx serves the site folder, which must exist before it starts; release replaces it.
    [ -f "$site/site.json" ] || { rm -rf "$site" && mkdir -p "$site"; }
    start_server
    say "  nginx serves $site on http://127.0.0.1:$port/"
    publish_site
    start_collector "$build" "$run_dir"
    say "  telemetry collector on http://127.0.0.1:$collector_port/mp/collect"
    run_hoist
    summary
}

main
