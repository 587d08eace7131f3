#!/usr/bin/env bash
# Checks the release package on a machine that has nothing but a desktop's base: a fresh
# Debian 12 root (debootstrap minbase) with only the packages of
# scripts/desktop-base-packages.txt. On the host, `hoist-publish release` makes the demo's site
# with the packaged hoist.app as the template of its branded installer, packed as .tar.xz, and
# nginx serves it on 127.0.0.1 (the root shares the host's loopback). In the root, an ordinary
# user unpacks the package and the branded installer, every ELF file of both must resolve with
# `ldd`, and the branded installer runs through its whole job, offscreen and on an X server
# (Xvfb, started outside the root, its socket folder bound in): installed, started, telemetry at
# a collector. The demo product on the site is made self-contained by the same script as
# hoist.app, as any product team would ship theirs.
# Prints PASS or FAIL for each step and exits non-zero when any failed.
#
#   package_check.sh [BUILD]     (default build/release; as root; `make package-check`)
# In BUILD/package-check: the cached base root, the site, and logs/ with each step's output.
# The root itself lives in /var/tmp while the check runs, so that `make clean` never walks
# into its mounts.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build/release}" 2>/dev/null && pwd) || {
    echo "package-check: build folder ${1:-build/release} does not exist (run make package)" >&2
    exit 1
}
# shellcheck source=scripts/debian_root.sh
source "$root/scripts/debian_root.sh"
# shellcheck source=scripts/collector.sh
source "$root/scripts/collector.sh"

work=$build/package-check
logs=$work/logs
www=$work/site
publish=$build/bin/hoist-publish
installer_name="Hoist Demo Installer"
user_id=1000
home=/home/desktop
machine=""
started_pids=()
passed=0
failed=0

die() {
    echo "package-check: $*" >&2
    exit 1
}

step() {
    local result=$1 name=$2 detail=${3:-}
    if [ "$result" = PASS ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    printf '%s  %-38s %s\n' "$result" "$name" "$detail"
}

# Every process started here, by its PID; then the root, mount by mount.
cleanup() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    "$root/tools/demo-server/demo-server.sh" stop "$work/server" 2>/dev/null || true
    if [ -n "$machine" ]; then
        debian_root_remove "$machine" || echo "package-check: $machine was left in place" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

plist_string() {
    { grep -A1 "<key>$2</key>" "$1" 2>/dev/null || true; } |
        sed -n 's/.*<string>\(.*\)<\/string>.*/\1/p' | head -1
}

mib() {
    awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'
}

check_prerequisites() {
    [ "$(id -u)" -eq 0 ] || die "run as root: it makes and mounts a Debian root"
    local tool version
    for tool in debootstrap chroot Xvfb; do
        command -v "$tool" >/dev/null || die "$tool is missing (run scripts/bootstrap.sh)"
    done
    version=$(plist_string "$build/hoist.app/Contents/Info.plist" CFBundleShortVersionString)
    archive=$build/hoist-$version-linux-$(uname -m).tar.xz
    [ -s "$archive" ] || die "$archive is missing (run make package)"
    [ -d "$build/hoist.app/Contents/Frameworks" ] || die "$build/hoist.app is not packaged (run make package)"
    local need
    for need in "$publish" "$build/bin/tally-collector" "$build/examples/hoist-demo.json" \
        "$build/examples/demo-product/official/Hoist Demo.app"; do
        [ -e "$need" ] || die "$need is missing (run make package)"
    done
}

# The demo's builds of both editions, each bundle carrying its own frameworks.
make_products() {
    local edition
    rm -rf "$work/product"
    for edition in official release; do
        mkdir -p "$work/product/$edition"
        cp -a "$build/examples/demo-product/$edition/Hoist Demo.app" "$work/product/$edition/"
        "$root/scripts/bundle_frameworks.sh" "$work/product/$edition/Hoist Demo.app"
    done >"$logs/product-frameworks.txt"
}

# The demo's publisher file with those builds, a key pair of this run, and the branded
# installer packed as .tar.xz as well.
write_publisher_file() {
    rm -rf "$work/keys"
    "$publish" keys "$work/keys" >"$logs/keys.txt"
    sed -e "s|\"$build/examples/demo-product/|\"$work/product/|" \
        -e "s|\"privateKey\": \"[^\"]*\"|\"privateKey\": \"$work/keys/publisher.key\"|" \
        -e 's|"installer": {|"installer": {\n    "packages": ["tar.xz"],|' \
        "$build/examples/hoist-demo.json" >"$work/publisher.json"
}

# nginx serves the site folder from the start; hoist-publish then writes the site for the
# address nginx got (it replaces the folder whole).
publish_site() {
    mkdir -p "$www"
    port=$("$root/tools/demo-server/demo-server.sh" start "$work/server" "$www") ||
        die "nginx did not start; see $work/server/error.log"
    if ! "$publish" release "$work/publisher.json" --out "$www" \
        --base-address "http://127.0.0.1:$port/" >"$logs/publish.txt" 2>&1; then
        step FAIL "site published" "see $logs/publish.txt"
        return 1
    fi
    branded_archive="$www/installer/$installer_name.app.tar.xz"
    if [ -s "$branded_archive" ]; then
        step PASS "site published" "http://127.0.0.1:$port/, installer/$installer_name.app.tar.xz $(mib "$(stat -c %s "$branded_archive")")"
    else
        step FAIL "site published" "no $branded_archive (see $logs/publish.txt)"
        return 1
    fi
    if "$publish" check "http://127.0.0.1:$port/" --public-key "$work/keys/publisher.pub" \
        >"$logs/site-check.txt" 2>&1; then
        step PASS "site checked as served" "$(grep -c '^ok' "$logs/site-check.txt") checks (hoist-publish check)"
    else
        step FAIL "site checked as served" "see $logs/site-check.txt"
    fi
}

make_machine() {
    local packages
    packages=$(sed -e 's/#.*//' "$root/scripts/desktop-base-packages.txt" | awk 'NF {print $1}')
    machine=$(mktemp -d /var/tmp/hoist-package-check.XXXXXX)
    # shellcheck disable=SC2086
    if ! debian_root_create "$machine" "$work/cache" $packages 2>"$logs/root.txt"; then
        step FAIL "fresh Debian 12 root" "see $logs/root.txt"
        return 1
    fi
    debian_root_mount "$machine" || die "cannot mount proc, sys and dev in $machine"
    chroot "$machine" useradd --create-home --uid "$user_id" --home-dir "$home" --shell /bin/sh desktop
    step PASS "fresh Debian 12 root" "minbase + $(echo $packages | wc -w) base packages, nothing else"
}

# An archive unpacked into the user's home as the user's own files. The host's tar does it:
# the root's tar cannot read xz without xz-utils, which is not part of the base.
unpack() {
    tar -xJf "$1" -C "$machine$home" --no-same-owner
    chown -R "$user_id:$user_id" "$machine$home"
}

# ldd, inside the root, of every ELF file of a bundle there.
check_libraries() {
    local bundle=$1 label=$2 file count=0 missing system report=$logs/ldd-$2.txt
    : >"$report"
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
        count=$((count + 1))
        {
            echo "== ${file#"$machine"}"
            chroot "$machine" ldd "${file#"$machine"}" 2>&1
        } >>"$report"
    done < <(find "$machine$bundle" -type f -print0)
    missing=$(awk '/not found/ {print $1}' "$report" | sort -u | tr '\n' ' ')
    system=$(awk '$3 ~ /^\/(usr\/)?lib/ {print $1}' "$report" | sort -u | wc -l)
    if [ "$count" -gt 0 ] && [ -z "$missing" ]; then
        step PASS "ldd of $label" "$count files, nothing missing; $system libraries from the system"
    else
        step FAIL "ldd of $label" "missing: ${missing:-no ELF files found} (see $report)"
    fi
}

# Every library and plugin the unpacked bundle carries has its package's copyright file in
# Contents/Resources/Licenses, and the project's own licence is there.
check_licences() {
    local bundle=$machine$1 label=$2 file relative package
    local licences=$bundle/Contents/Resources/Licenses
    local unlicensed=""
    [ -f "$licences/hoist.LICENSE" ] || unlicensed+=" (the project's LICENSE)"
    while IFS= read -r -d '' file; do
        relative=${file#"$bundle/Contents/"}
        package=$(awk -v f="$relative" '$1 == f {print $2}' "$licences/INDEX" 2>/dev/null)
        [ -n "$package" ] && [ -s "$licences/$package.copyright" ] || unlicensed+=" $relative"
    done < <(find "$bundle/Contents/Frameworks" "$bundle/Contents/PlugIns" -type f -print0 2>/dev/null)
    if [ -z "$unlicensed" ]; then
        step PASS "licences of $label" "$(find "$licences" -name '*.copyright' | wc -l) packages' copyright files"
    else
        step FAIL "licences of $label" "none for:$unlicensed"
    fi
}

# Sets display.
start_xvfb() {
    local i
    rm -f "$logs/xvfb.display"
    Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x800x24 5>"$logs/xvfb.display" 2>"$logs/xvfb.txt" &
    started_pids+=($!)
    for i in $(seq 1 100); do
        [ -s "$logs/xvfb.display" ] && break
        sleep 0.05
    done
    [ -s "$logs/xvfb.display" ] || die "Xvfb did not start; see $logs/xvfb.txt"
    debian_root_bind "$machine" /tmp/.X11-unix /tmp/.X11-unix || die "cannot bind the X socket folder"
    display=:$(cat "$logs/xvfb.display")
}

# One run of the installer at $bundle by the desktop user, from a fresh home folder of its own.
# $1: the run's name, $2...: what the session adds to the environment (DISPLAY or the platform).
run_installer() {
    local name=$1
    shift
    local dir=$logs/$name run=$home/$name status=0
    mkdir -p "$dir"
    start_collector "$build" "$dir"
    mkdir -p "$machine$run/Applications" "$machine$run/data" "$machine$run/config" "$machine$run/runtime"
    chmod 700 "$machine$run/runtime"
    chown -R "$user_id:$user_id" "$machine$run"
    # QT_DEBUG_PLUGINS only reports which plugin files Qt loads.
    timeout 180 chroot --userspec="$user_id:$user_id" "$machine" env -i \
        HOME="$home" USER=desktop LOGNAME=desktop LANG=C.UTF-8 PATH=/usr/bin:/bin "$@" \
        XDG_RUNTIME_DIR="$run/runtime" XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config" \
        HOIST_APPLICATIONS_DIR="$run/Applications" \
        TALLY_ENDPOINT="http://127.0.0.1:$collector_port/mp/collect" \
        HOIST_DEMO_REPORT="$run/product.log" HOIST_DEMO_LINGER=2 QT_DEBUG_PLUGINS=1 \
        "$bundle/Contents/MacOS/hoist" >"$dir/output.txt" 2>&1 || status=$?
    debian_root_stop_processes "$machine"
    cp "$machine$run/data/$installer_name/onlineInstall.log" "$dir/" 2>/dev/null || true
    cp "$machine$run/product.log" "$dir/" 2>/dev/null || true
    report_run "$name" "$dir" "$machine$run" "$status"
}

report_run() {
    local name=$1 dir=$2 run=$3 status=$4 version events event missing="" plugin
    if [ "$status" -eq 0 ]; then
        step PASS "$name: installer ran" "exit status 0"
    else
        step FAIL "$name: installer ran" "exit status $status (see $dir/output.txt)"
    fi

    plugin=$(cat "$dir/output.txt" "$dir/onlineInstall.log" 2>/dev/null |
        grep -o '"[^"]*/platforms/[^"]*" loaded library' | head -1 || true)
    case $plugin in
        *"\"$bundle/Contents/PlugIns/platforms/"*) step PASS "$name: platform plugin" "${plugin% loaded library}" ;;
        *) step FAIL "$name: platform plugin" "${plugin:-none loaded} (see $dir/output.txt)" ;;
    esac

    version=$(plist_string "$run/Applications/Hoist Demo.app/Contents/Info.plist" ProductVersion)
    if [ -n "$version" ] && [ "$version" = "$product_version" ]; then
        step PASS "$name: product installed" "Hoist Demo.app $version"
    else
        step FAIL "$name: product installed" "${version:-nothing} in Applications (see $dir/onlineInstall.log)"
    fi

    if grep -q '^started pid=' "$dir/product.log" 2>/dev/null; then
        step PASS "$name: product started" "$(grep -o 'window=[a-z]*' "$dir/product.log" | head -1 || true)"
    else
        step FAIL "$name: product started" "no start reported (see $dir/onlineInstall.log)"
    fi

    "$build/bin/tally-collector" --print "$dir/telemetry.jsonl" >"$dir/events.txt" 2>&1 || true
    events=$(awk '{sub(/_1st$/, "", $1); print $1}' "$dir/events.txt" | sort -u)
    for event in launch clickinstall installsuccessed launchedinstallapp quit; do
        echo "$events" | grep -qx "$event" || missing+=" $event"
    done
    if [ -z "$missing" ]; then
        step PASS "$name: telemetry at the collector" "$(wc -l <"$dir/events.txt") events"
    else
        step FAIL "$name: telemetry at the collector" "missing:$missing (see $dir/events.txt)"
    fi
}

main() {
    check_prerequisites
    mkdir -p "$logs"
    rm -rf "${logs:?}"/*
    echo "package-check: $(basename "$archive") ($(mib "$(stat -c %s "$archive")")) in a fresh Debian 12 root"
    product_version=$(plist_string "$build/examples/demo-product/official/Hoist Demo.app/Contents/Info.plist" ProductVersion)
    make_products
    write_publisher_file
    publish_site || true
    if make_machine; then
        unpack "$archive"
        check_libraries "$home/hoist.app" "the package"
        check_licences "$home/hoist.app" "the package"
        if [ -n "${branded_archive:-}" ] && [ -s "$branded_archive" ]; then
            unpack "$branded_archive"
            bundle="$home/$installer_name.app"
            check_libraries "$bundle" "the branded installer"
            run_installer offscreen QT_QPA_PLATFORM=offscreen
            start_xvfb
            run_installer xvfb DISPLAY="$display"
        fi
    fi
    echo "package-check: $passed passed, $failed failed (logs in $logs)"
    [ "$failed" -eq 0 ]
}

main
