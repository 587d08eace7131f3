#!/usr/bin/env bash
# Checks that a fresh Debian 12 machine with nothing but git and make builds, tests and demos
# hoist: makes a minimal bookworm root with debootstrap from the Debian source this machine's
# apt uses (scripts/debian_root.sh), mounts proc, sys and a private dev into it, installs git
# and make there, clones this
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

# The root: made, mounted and taken down by the shared script (a private /dev, every mount
# undone before anything is deleted).
# shellcheck source=scripts/debian_root.sh
source "$repo/scripts/debian_root.sh"

cleanup() {
    local status=$?
    [ -n "$root" ] && [ -d "$root" ] || exit "$status"
    if [ "${FRESH_CHECK_KEEP:-0}" = 1 ]; then
        debian_root_take_down "$root" || exit 1
        echo "fresh-check: the root stays in $root"
    else
        debian_root_remove "$root" || exit 1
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
    debian_root_create "$root" ""
}

# The steps run as conditions (errexit does not hold inside them), so each stops at its
# first failure itself.
clone_head() {
    git clone --quiet --no-checkout "$repo" "$root/root/hoist" &&
        git -C "$root/root/hoist" checkout --quiet --detach "$commit" &&
        git -C "$root/root/hoist" log -1 --format='%H %s'
}

main() {
    [ "$(id -u)" -eq 0 ] || die "run as root (debootstrap, mounts and chroot need it)"
    command -v debootstrap >/dev/null || die "debootstrap is not installed (apt-get install debootstrap)"
    commit=$(git -C "$repo" rev-parse HEAD) || die "$repo is not a git checkout"

    mirror=$(debian_root_mirror)
    [ -n "$mirror" ] || die "no apt source for bookworm in /etc/apt"

    mkdir -p "$logs"
    rm -f "$logs"/*.log
    # Outside the build folder, so that `make clean` never walks into its mounts.
    root=$(mktemp -d /var/tmp/hoist-fresh-check.XXXXXX)
    trap cleanup EXIT
    trap 'exit 130' INT TERM
    echo "fresh-check: commit $commit, Debian from $mirror, root $root"

    step "debootstrap minbase" "$logs/debootstrap.log" make_root
    [ -z "$failed" ] && { debian_root_mount "$root" || die "cannot mount proc, sys and dev in $root"; }
    step "install git and make" "$logs/install-git-make.log" \
        in_root "apt-get update && apt-get install -y --no-install-recommends git make"
    step "clone HEAD" "$logs/clone.log" clone_head
    step "make test" "$logs/make-test.log" in_root "cd /root/hoist && make test"
    step "make demo" "$logs/make-demo.log" in_root "cd /root/hoist && make demo"
    [ -z "$failed" ]
}

main "$@"
