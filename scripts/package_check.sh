#!/usr/bin/env bash
# Checks the release package on a machine that has nothing but a desktop's base: a fresh
# Debian 12 root (debootstrap minbase) with only the packages of
# scripts/desktop-base-packages.txt, the package unpacked in a user's home there, and the
# installer run by that user through its whole job, offscreen and on an X server (Xvfb, started
# outside the root, its socket folder bound in), against the demo's nginx and a telemetry
# collector on 127.0.0.1 (the root shares the host's loopback). The product the site offers is
# the demo product, made self-contained by the same script as hoist.app.
# Prints PASS or FAIL for each step and exits non-zero when any failed.
#
#   package_check.sh [BUILD]     (default build/release; as root; `make package-check`)
# In BUILD/package-check: the cached base root, the site, and logs/ with each step's output.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/release}" 2>/dev/null && pwd) || {
    echo "package-check: build folder ${1:-build/release} does not exist (run make package)" >&2
    exit 1
}
# shellcheck source=scripts/debian_root.sh
source "$root/scripts/debian_root.sh"

work=$build/package-check
logs=$work/logs
machine=$work/root
www=$work/www
user_id=1000
home=/home/desktop
started_pids=()
xvfb_pid=""
passed=0
failed=0

die() {
    echo "package-check: $*" >&2
    exit 1
}

step() {
    local result=$1 name=$2 detail=${3:-}
    if [ "$result" = PASS ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    printf '%s  %-34s %s\n' "$result" "$name" "$detail"
}

cleanup() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    "$root/tools/demo-server/demo-server.sh" stop "$work/server" 2>/dev/null || true
    debian_root_remove "$machine" || echo "package-check: $machine was left in place" >&2
}
trap cleanup EXIT

plist_string() {
    { grep -A1 "<key>$2</key>" "$1" 2>/dev/null || true; } | sed -n 's/.*<string>\(.*\)<\/string>.*/\1/p' | head -1
}

package_archive() {
    local version
    version=$(plist_string "$build/hoist.app/Contents/Info.plist" CFBundleShortVersionString)
    echo "$build/hoist-$version-linux-$(uname -m).tar.xz"
}

check_prerequisites() {
    [ "$(id -u)" -eq 0 ] || die "run as root: it makes and mounts a Debian root"
    local tool
    for tool in debootstrap chroot Xvfb zip md5sum; do
        command -v "$tool" >/dev/null || die "$tool is missing (run scripts/bootstrap.sh)"
    done
    archive=$(package_archive)
    [ -s "$archive" ] || die "$archive is missing (run make package)"
    [ -x "$build/bin/tally-collector" ] || die "$build/bin/tally-collector is missing (run make package)"
    [ -d "$build/examples/demo-product/official/Hoist Demo.app" ] || die "the demo product is not built in $build"
}

# The product archive as a product team ships it: its bundle carrying its own frameworks.
make_site() {
    local stage=$work/product version digest
    rm -rf "$stage" "$www"
    mkdir -p "$stage" "$www/cdn" "$www/dl" "$www/config" "$www/cycle"
    cp -a "$build/examples/demo-product/official/Hoist Demo.app" "$stage/"
    "$root/scripts/bundle_frameworks.sh" "$stage/Hoist Demo.app" >"$logs/product-frameworks.txt"
    (cd "$stage" && zip -r -q -X -y "$www/cdn/HoistDemo.zip" "Hoist Demo.app")
    version=$(plist_string "$stage/Hoist Demo.app/Contents/Info.plist" ProductVersion)
    digest=$(md5sum "$www/cdn/HoistDemo.zip" | cut -d' ' -f1)
    echo "$digest *HoistDemo-$version.zip" >"$www/cdn/HoistDemo.zip.md5"
    cp "$www/cdn/HoistDemo.zip" "$www/cdn/HoistDemo.zip.md5" "$www/dl/"
    product_version=$version
    printf '{"installConfig":{"install_B_ratio":0}}\n' >"$www/config/install.json"
    cp "$build"/examples/cyclescroll-*.zip "$www/cycle/" 2>/dev/null || true
    printf '<html><body><h1>Privacy</h1></body></html>\n' >"$www/privacy.html"
    printf '<html><body><h1>Licence</h1></body></html>\n' >"$www/eula.html"
}

start_server() {
    port=$("$root/tools/demo-server/demo-server.sh" start "$work/server" "$www") ||
        die "nginx did not start; see $work/server/error.log"
}

# init.txt of the unpacked bundle, pointing at the site.
write_init_txt() {
    local file=$1 base="http://127.0.0.1:$port" family
    {
        cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>productID</key><string>hoistdmo</string>
	<key>productGUID</key><string>{6f1c2d3e-4b5a-4c7d-8e9f-0a1b2c3d4e5f}</string>
	<key>isGA</key><true/>
	<key>product</key><string>Hoist Demo</string>
	<key>BundleId</key><string>com.hoist.demo</string>
	<key>privacy</key><string>$base/privacy.html</string>
	<key>eula</key><string>$base/eula.html</string>
	<key>WebConfig</key><string>$base/config/install.json</string>
	<key>downloadCycleImg</key><string>$base/cycle/</string>
EOF
        for family in intel M1; do
            printf '\t<key>%sdownloadcdn</key><string>%s/cdn/HoistDemo.zip</string>\n' "$family" "$base"
            printf '\t<key>%sdownload</key><string>%s/dl/HoistDemo.zip</string>\n' "$family" "$base"
        done
        printf '</dict>\n</plist>\n'
    } >"$file"
}

make_machine() {
    local packages
    packages=$(sed -e 's/#.*//' "$root/scripts/desktop-base-packages.txt" | awk 'NF {print $1}')
    debian_root_remove "$machine" || die "an earlier root at $machine cannot be removed"
    # shellcheck disable=SC2086
    if ! debian_root_create "$machine" "$work/cache" $packages 2>"$logs/root.txt"; then
        step FAIL "fresh Debian 12 root" "see $logs/root.txt"
        return 1
    fi
    debian_root_mount "$machine" || die "cannot mount proc, sys and dev in $machine"
    chroot "$machine" useradd --create-home --uid "$user_id" --home-dir "$home" --shell /bin/sh desktop
    step PASS "fresh Debian 12 root" "minbase + $(echo $packages | wc -w) base packages"
}

unpack_package() {
    tar -xJf "$archive" -C "$machine$home" --no-same-owner
    write_init_txt "$machine$home/hoist.app/Contents/Resources/init.txt"
    chown -R "$user_id:$user_id" "$machine$home"
    step PASS "package unpacked" "$(basename "$archive") in $home"
}

# ldd, inside the root, of every ELF file of the bundle.
check_libraries() {
    local file count=0 missing=""
    : >"$logs/ldd.txt"
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
        count=$((count + 1))
        {
            echo "== ${file#"$machine"}"
            chroot "$machine" ldd "${file#"$machine"}" 2>&1
        } >>"$logs/ldd.txt"
    done < <(find "$machine$home/hoist.app" -type f -print0)
    missing=$(awk '/not found/ {print $1}' "$logs/ldd.txt" | sort -u | tr '\n' ' ')
    local system
    system=$(awk '$3 ~ /^\/(usr\/)?lib/ {print $1}' "$logs/ldd.txt" | sort -u | wc -l)
    if [ "$count" -gt 0 ] && [ -z "$missing" ]; then
        step PASS "ldd of the bundle" "$count files, nothing missing; $system libraries from the system"
    else
        step FAIL "ldd of the bundle" "missing: ${missing:-no ELF files found} (see $logs/ldd.txt)"
    fi
}

# Sets collector_port.
start_collector() {
    local dir=$1 i
    "$build/bin/tally-collector" --out "$dir/telemetry.jsonl" --port-file "$dir/collector.port" \
        >"$dir/collector.log" 2>&1 &
    started_pids+=($!)
    for i in $(seq 1 100); do
        [ -s "$dir/collector.port" ] && break
        sleep 0.05
    done
    [ -s "$dir/collector.port" ] || die "the telemetry collector did not start"
    collector_port=$(cat "$dir/collector.port")
}

start_xvfb() {
    local i
    rm -f "$logs/xvfb.display"
    Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x800x24 5>"$logs/xvfb.display" 2>"$logs/xvfb.txt" &
    xvfb_pid=$!
    started_pids+=("$xvfb_pid")
    for i in $(seq 1 100); do
        [ -s "$logs/xvfb.display" ] && break
        sleep 0.05
    done
    [ -s "$logs/xvfb.display" ] || die "Xvfb did not start; see $logs/xvfb.txt"
    debian_root_bind "$machine" /tmp/.X11-unix /tmp/.X11-unix || die "cannot bind the X socket folder"
    display=:$(cat "$logs/xvfb.display")
}

# One run of the packaged installer by the desktop user, from a fresh home of its own.
# $1: the run's name, $2...: what the session adds to the environment (DISPLAY or the platform).
run_installer() {
    local name=$1
    shift
    local dir=$logs/$name run=$home/$name status=0
    mkdir -p "$dir"
    start_collector "$dir"
    mkdir -p "$machine$run/Applications" "$machine$run/data" "$machine$run/config" "$machine$run/runtime"
    chmod 700 "$machine$run/runtime"
    chown -R "$user_id:$user_id" "$machine$run"
    timeout 180 chroot --userspec="$user_id:$user_id" "$machine" env -i \
        HOME="$home" USER=desktop LOGNAME=desktop LANG=C.UTF-8 PATH=/usr/bin:/bin "$@" \
        XDG_RUNTIME_DIR="$run/runtime" XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config" \
        HOIST_APPLICATIONS_DIR="$run/Applications" \
        TALLY_ENDPOINT="http://127.0.0.1:$collector_port/mp/collect" \
        HOIST_DEMO_REPORT="$run/product.log" HOIST_DEMO_LINGER=2 QT_DEBUG_PLUGINS=1 \
        "$home/hoist.app/Contents/MacOS/hoist" >"$dir/output.txt" 2>&1 || status=$?
    debian_root_stop_processes "$machine"
    cp "$machine$run/data/hoist/onlineInstall.log" "$dir/" 2>/dev/null || true
    cp "$machine$run/product.log" "$dir/" 2>/dev/null || true
    report_run "$name" "$dir" "$machine$run" "$status"
}

report_run() {
    local name=$1 dir=$2 run=$3 status=$4 installed version events event missing="" plugin
    [ "$status" -eq 0 ] && step PASS "$name: hoist ran" "exit status 0" ||
        step FAIL "$name: hoist ran" "exit status $status (see $dir/output.txt)"

    plugin=$(cat "$dir/output.txt" "$dir/onlineInstall.log" 2>/dev/null |
        grep -o '"[^"]*/platforms/[^"]*" loaded library' | head -1 || true)
    case $plugin in
        *"$home/hoist.app/Contents/PlugIns/platforms/"*) step PASS "$name: platform plugin" "${plugin% loaded library}" ;;
        *) step FAIL "$name: platform plugin" "${plugin:-none loaded} (see $dir/output.txt)" ;;
    esac

    installed="$run/Applications/Hoist Demo.app"
    version=$(plist_string "$installed/Contents/Info.plist" ProductVersion)
    [ "$version" = "$product_version" ] && step PASS "$name: product installed" "Hoist Demo.app $version" ||
        step FAIL "$name: product installed" "${version:-nothing} in Applications"

    if grep -q '^started pid=' "$dir/product.log" 2>/dev/null; then
        step PASS "$name: product started" "$(grep -o 'window=[a-z]*' "$dir/product.log" | head -1)"
    else
        step FAIL "$name: product started" "no start reported (see $dir/onlineInstall.log)"
    fi

    "$build/bin/tally-collector" --print "$dir/telemetry.jsonl" >"$dir/events.txt" 2>&1 || true
    events=$(awk '{sub(/_1st$/, "", $1); print $1}' "$dir/events.txt" | sort -u)
    for event in launch clickinstall installsuccessed launchedinstallapp quit; do
        echo "$events" | grep -qx "$event" || missing+=" $event"
    done
    [ -z "$missing" ] && step PASS "$name: telemetry at the collector" "$(wc -l <"$dir/events.txt") events" ||
        step FAIL "$name: telemetry at the collector" "missing:$missing (see $dir/events.txt)"
}

main() {
    check_prerequisites
    mkdir -p "$logs"
    rm -rf "${logs:?}"/*
    echo "package-check: $(basename "$archive") in a fresh Debian 12 root ($machine)"
    make_site
    start_server
    echo "package-check: the site is served on http://127.0.0.1:$port/ (the product made self-contained)"
    if make_machine; then
        unpack_package
        check_libraries
        run_installer offscreen QT_QPA_PLATFORM=offscreen
        start_xvfb
        run_installer xvfb DISPLAY="$display"
    fi
    echo "package-check: $passed passed, $failed failed (logs in $logs)"
    [ "$failed" -eq 0 ]
}

main
