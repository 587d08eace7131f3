#!/bin/sh
# Runs the libTally benchmarks in a network namespace of their own whose resolv.conf names
# 127.0.0.1, where the stalled-resolver case takes every question and never answers.
#   bench/telemetry/run.sh build/release [benchmark options...]
set -eu
build=${1:?build folder}
shift
bench=$(realpath "$build/bench/telemetry/tally_bench")
resolv=$(mktemp)
trap 'rm -f "$resolv"' EXIT
printf 'nameserver 127.0.0.1\noptions timeout:5 attempts:2\n' > "$resolv"
unshare -r -n -m -- /bin/sh -c \
    'ip link set lo up && mount --bind "$0" /etc/resolv.conf && exec "$@"' \
    "$resolv" "$bench" "$@"
