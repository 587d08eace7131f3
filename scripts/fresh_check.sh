#!/usr/bin/env bash
# Checks that a fresh Debian 12 machine with nothing but git and make builds, tests and demos
# hoist: makes a minimal bookworm root with debootstrap from the Debian source this machine's
# apt uses, mounts proc, sys and dev into it, installs git and make there, clones this
# repository's HEAD into it and runs `make test`, then `make demo`, inside it (chroot). Prints
# one line per step with pass or fail and the step's log. Run as root; it takes many minutes.
#
#   scripts/fresh_check.sh            (logs in build/fresh-check/)
# Settings (environment): JOBS and CTEST_JOBS are passed on to the make runs inside;
# FRESH_CHECK_KEEP=1 keeps the root (unmounted) for a look afterwards.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
logs=$repo/build/fresh-check
root=""
failed=""

die() {
    echo "fresh-check: $*" >&2
    exit 1
}

# --- the Debian source this machine's apt is configured with ---------------------------------

# Prints "URI SUITE COMPONENTS..." for every enabled binary source, one-line (*.list) and
# deb822 (*.sources) formats alike.
apt_sources() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" && NF >= 4 {
            line = $2; for (i = 3; i <= NF; i++) line = line " " $i; print line }'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no")
                    for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) print uri[u], suite[s], comps
                types = ""; enabled = ""; comps = ""; nu = 0; ns = 0
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            {
                key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^[ \t]+/, "")
                if (key == "types") types = $0
                else if (key == "enabled") enabled = tolower($0)
                else if (key == "components") comps = $0
                else if (key == "uris") nu = split($0, uri, /[ \t]+/)
                else if (key == "suites") ns = split($0, suite, /[ \t]+/)
            }
            END { flush() }' "$file"
    done
}

# --- mounts ----------------------------------------------------------------------------------

# Mount points at or under the root, deepest first.
mounts_inside() {
    awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r
}

mount_system() {
    mount -t proc proc "$root/proc"
    # Recursive binds bring /dev/pts and /dev/shm along; as slaves, nothing unmounted inside
    # the root travels back to the host's /dev and /sys.
    mount --rbind /sys "$root/sys"
    mount --make-rslave "$root/sys"
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
}

# Stops what still runs inside the root (a server a test left behind keeps mounts busy); every
# such process was started by this script, found by the root it runs in.
stop_processes_inside() {
    local dir pid
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [ "$(readlink "$dir/root" 2>/dev/null)" = "$root" ] && kill -KILL "$pid" 2>/dev/null || true
    done
}

# Unmounts everything under the root; busy mounts are detached lazily at the end. Fails when
# anything is still mounted there.
unmount_all() {
    local attempt mount_point
    for attempt in 1 2 3; do
        [ -z "$(mounts_inside)" ] && return 0
        [ "$attempt" -gt 1 ] && sleep 1
        for mount_point in $(mounts_inside); do
            umount "$mount_point" 2>/dev/null || true
        done
    done
    for mount_point in $(mounts_inside); do
        umount --lazy "$mount_point" 2>/dev/null || true
    done
    [ -z "$(mounts_inside)" ]
}

cleanup() {
    local status=$?
    [ -n "$root" ] && [ -d "$root" ] || exit "$status"
    stop_processes_inside
    if ! unmount_all; then
        echo "fresh-check: still mounted, $root is left in place:" >&2
        mounts_inside >&2
        exit 1
    fi
    if [ "${FRESH_CHECK_KEEP:-0}" = 1 ]; then
        echo "fresh-check: the root stays in $root"
    else
        # Nothing is mounted inside any more; --one-file-system is a second guard.
        rm -rf --one-file-system "$root"
    fi
    exit "$status"
}

# --- steps -----------------------------------------------------------------------------------

# step NAME LOG COMMAND...: runs the command with its output in LOG and prints one line.
step() {
    local name=$1 log=$2
    shift 2
    if [ -n "$failed" ]; then
        printf 'fresh-check: %-28s not run (after %s failed)\n' "$name" "$failed"
        return 0
    fi
    if "$@" >"$log" 2>&1; then
        printf 'fresh-check: %-28s pass  (log: %s)\n' "$name" "$log"
    else
        printf 'fresh-check: %-28s FAIL  (log: %s)\n' "$name" "$log"
        failed=$name
    fi
}

in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive ${JOBS:+JOBS=$JOBS} ${CTEST_JOBS:+CTEST_JOBS=$CTEST_JOBS} \
        /bin/bash -c "$1"
}

make_root() {
    debootstrap --variant=minbase bookworm "$root" "$mirror"
    # Package scripts inside must not start services (an nginx there would take the host's
    # port 80): the policy refuses every start.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    printf 'deb %s\n' "${bookworm_sources[@]}" >"$root/etc/apt/sources.list"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
}

clone_head() {
    git clone --quiet --no-checkout "$repo" "$root/root/hoist"
    git -C "$root/root/hoist" checkout --quiet --detach "$commit"
    git -C "$root/root/hoist" log -1 --format='%H %s'
}

main() {
    [ "$(id -u)" -eq 0 ] || die "run as root (debootstrap, mounts and chroot need it)"
    command -v debootstrap >/dev/null || die "debootstrap is not installed (apt-get install debootstrap)"
    commit=$(git -C "$repo" rev-parse HEAD) || die "$repo is not a git checkout"

    mapfile -t bookworm_sources < <(apt_sources | awk '$2 ~ /^bookworm([-\/].*)?$/' | sort -u)
    mirror=$(printf '%s\n' "${bookworm_sources[@]}" | awk '$2 == "bookworm" { print $1; exit }')
    [ -n "$mirror" ] || die "no apt source for bookworm in /etc/apt"

    mkdir -p "$logs"
    rm -f "$logs"/*.log
    # Outside the build folder, so that `make clean` never walks into its mounts.
    root=$(mktemp -d /var/tmp/hoist-fresh-check.XXXXXX)
    trap cleanup EXIT
    trap 'exit 130' INT TERM
    echo "fresh-check: commit $commit, Debian from $mirror, root $root"

    step "debootstrap minbase" "$logs/debootstrap.log" make_root
    [ -z "$failed" ] && mount_system
    step "install git and make" "$logs/install-git-make.log" \
        in_root "apt-get update && apt-get install -y --no-install-recommends git make"
    step "clone HEAD" "$logs/clone.log" clone_head
    step "make test" "$logs/make-test.log" in_root "cd /root/hoist && make test"
    step "make demo" "$logs/make-demo.log" in_root "cd /root/hoist && make demo"
    [ -z "$failed" ]
}

main "$@"
