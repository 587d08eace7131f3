# A fresh Debian 12 root for the checks that need a machine with nothing but what they install
# (sourced, not run; as root). The root comes from debootstrap --variant=minbase with the apt
# source this machine is configured with, gets a private /dev (so nothing done inside it can
# touch the host's devices) and is taken down mount by mount before anything is deleted.
#
#   debian_root_sources                 the host's Debian 12 entries as "deb URI SUITE COMPONENTS"
#   debian_root_create ROOT CACHE_DIR [PACKAGE...]
#                                       minbase bookworm in ROOT with PACKAGES installed (and no
#                                       service ever started inside); with a CACHE_DIR the
#                                       prepared root is kept there as a tarball named after its
#                                       sources and packages, and reused. Unmounted on return
#   debian_root_mount ROOT              proc, sys and a private /dev (pts, shm) inside ROOT
#   debian_root_bind ROOT SOURCE TARGET one more bind mount, TARGET a path inside ROOT
#   debian_root_stop_processes ROOT     ends the processes that run inside ROOT
#   debian_root_unmount ROOT            every mount at or below ROOT, deepest first
#   debian_root_take_down ROOT          both of the above; fails, naming them, while any mount
#                                       is left inside
#   debian_root_remove ROOT             takes it down, then deletes ROOT; refuses while any
#                                       mount is left inside it
# Progress, errors and the output of debootstrap and apt-get go to standard error; the
# functions return non-zero on failure and are safe to call under `set -e`.

debian_root_say() {
    echo "debian-root: $*" >&2
}

# deb lines for bookworm, bookworm-updates and bookworm-security from /etc/apt, in one-line
# (.list) and deb822 (.sources) form; disabled entries and other releases are left out.
debian_root_sources() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" | awk '$1 == "deb" && NF >= 4 {
            line = "deb " $2 " " $3; for (i = 4; i <= NF; i++) line = line " " $i; print line }'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk '
            function flush(  n, u, s, i, j, uris, suites) {
                if (types ~ /(^| )deb( |$)/ && enabled != "no" && uri != "" && suite != "") {
                    n = split(uri, uris, " "); s = split(suite, suites, " ")
                    for (i = 1; i <= n; i++) for (j = 1; j <= s; j++)
                        print "deb " uris[i] " " suites[j] " " (comp == "" ? "main" : comp)
                }
                types = uri = suite = comp = enabled = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ +/, "")
              if (key == "types") types = $0; else if (key == "uris") uri = $0
              else if (key == "suites") suite = $0; else if (key == "components") comp = $0
              else if (key == "enabled") enabled = tolower($0) }
            END { flush() }' "$file"
    done | awk '$3 ~ /^bookworm(-updates|-security)?$/' | sort -u
}

debian_root_mirror() {
    debian_root_sources | awk '$3 == "bookworm" {print $2; exit}'
}

# Mount points at or below ROOT, deepest first (as /proc/mounts escapes them: \040 for a space).
debian_root_mounts_inside() {
    local root=$1 point
    while read -r _ point _; do
        point=$(printf '%b' "$point")
        case $point in "$root" | "$root"/*) echo "$point" ;; esac
    done </proc/mounts | awk '{print length($0) " " $0}' | sort -rn | cut -d' ' -f2-
}

debian_root_mount() {
    local root=$1
    mount -t proc proc "$root/proc" &&
        mount -t sysfs -o ro sysfs "$root/sys" &&
        mount -t tmpfs -o mode=0755,size=16m,nosuid tmpfs "$root/dev" || return 1
    # The device files programs expect, made in the root's own /dev rather than bound from the host.
    local node name major minor
    for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
        read -r name major minor <<<"$node"
        mknod -m 0666 "$root/dev/$name" c "$major" "$minor" || return 1
    done
    mkdir -p "$root/dev/pts" "$root/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts" &&
        mount -t tmpfs -o mode=1777,size=256m,nosuid,nodev tmpfs "$root/dev/shm" || return 1
    ln -s pts/ptmx "$root/dev/ptmx"
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
}

debian_root_bind() {
    local root=$1 source=$2 target=$3
    mkdir -p "$root$target" && mount --bind "$source" "$root$target"
}

# The processes whose root folder is ROOT: the caller's check started them inside it.
debian_root_processes() {
    local root=$1 pid
    for pid in /proc/[0-9]*; do
        if [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ]; then echo "${pid#/proc/}"; fi
    done
}

debian_root_stop_processes() {
    local root=$1 pids i
    pids=$(debian_root_processes "$root")
    [ -n "$pids" ] || return 0
    kill -TERM $pids 2>/dev/null || true
    for i in $(seq 1 50); do
        [ -z "$(debian_root_processes "$root")" ] && return 0
        sleep 0.1
    done
    kill -KILL $(debian_root_processes "$root") 2>/dev/null || true
}

# A mount still busy after three rounds (a process that just ended may hold it a moment
# longer) is detached lazily. Fails when anything is still mounted there.
debian_root_unmount() {
    local root=$1 point attempt
    for attempt in 1 2 3; do
        [ -z "$(debian_root_mounts_inside "$root")" ] && return 0
        [ "$attempt" -gt 1 ] && sleep 1
        for point in $(debian_root_mounts_inside "$root"); do
            umount "$point" 2>/dev/null || true
        done
    done
    for point in $(debian_root_mounts_inside "$root"); do
        umount --lazy "$point" 2>/dev/null || debian_root_say "cannot unmount $point"
    done
    [ -z "$(debian_root_mounts_inside "$root")" ]
}

debian_root_take_down() {
    local root=$1
    debian_root_stop_processes "$root"
    if ! debian_root_unmount "$root"; then
        debian_root_say "still mounted inside $root:"
        debian_root_mounts_inside "$root" >&2
        return 1
    fi
}

debian_root_remove() {
    local root=$1
    [ -d "$root" ] || return 0
    debian_root_take_down "$root" || {
        debian_root_say "not removing $root"
        return 1
    }
    # Nothing is mounted inside any more; --one-file-system is a second guard.
    rm -rf --one-file-system "$root"
}

# The tarball name: this script, the sources and the package list decide what is inside.
debian_root_cache_name() {
    local key
    key=$({ cat "${BASH_SOURCE[0]}"; debian_root_sources; printf '%s\n' "$@" | sort -u; } |
        sha256sum | cut -c1-16)
    echo "bookworm-minbase-$key.tar"
}

debian_root_create() {
    local root=$1 cache_dir=$2
    shift 2
    local cache="" mirror
    [ "$(id -u)" -eq 0 ] || { debian_root_say "making a root needs root"; return 1; }
    if [ -n "$cache_dir" ]; then
        cache=$cache_dir/$(debian_root_cache_name "$@")
        if [ -s "$cache" ]; then
            debian_root_say "unpacking the cached root $cache"
            mkdir -p "$root" && chmod 0755 "$root" && tar -xpf "$cache" -C "$root" --numeric-owner
            return
        fi
    fi
    mirror=$(debian_root_mirror)
    [ -n "$mirror" ] || { debian_root_say "no bookworm source in /etc/apt"; return 1; }
    debian_root_say "debootstrap --variant=minbase bookworm from $mirror"
    # The root folder becomes the machine's /, which every user must be able to enter.
    mkdir -p "$root" && chmod 0755 "$root"
    debootstrap --variant=minbase bookworm "$root" "$mirror" >&2 || {
        debian_root_say "debootstrap failed"
        debian_root_unmount "$root"
        return 1
    }
    debian_root_sources >"$root/etc/apt/sources.list"
    # Package scripts inside must not start services (an nginx there would take the host's
    # port 80): the policy refuses every start.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    if [ $# -gt 0 ]; then
        debian_root_say "installing $*"
        debian_root_mount "$root" || { debian_root_unmount "$root"; return 1; }
        local status=0
        {
            chroot "$root" apt-get update -q &&
                DEBIAN_FRONTEND=noninteractive chroot "$root" \
                    apt-get install -y -q --no-install-recommends "$@" &&
                chroot "$root" apt-get clean
        } >&2 || status=$?
        debian_root_stop_processes "$root"
        debian_root_unmount "$root" || return 1
        [ $status -eq 0 ] || { debian_root_say "apt-get failed"; return 1; }
    fi
    if [ -n "$cache" ]; then
        # One root is kept: an older one (other sources, packages or script) is of no use.
        mkdir -p "$cache_dir" && rm -f "$cache_dir"/bookworm-minbase-*.tar &&
            tar -C "$root" --numeric-owner -cf "$cache.part" . && mv "$cache.part" "$cache"
    fi
}
