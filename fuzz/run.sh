#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (the "fuzz" preset, build/fuzz) and runs
# each for a bounded time, starting from the seed corpus in fuzz/corpus/<name>. New inputs go
# to build/fuzz/corpus/<name>, crashes to build/fuzz/crashes/<name>-*; the seeds themselves
# are replayed by `make test` in every build.
#   fuzz/run.sh [SECONDS] [NAME...]     (default 10 seconds, every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
jobs=${JOBS:-8}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target hoist_fuzzers -j "$jobs" >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    for dir in fuzz/corpus/*/; do names+=("$(basename "$dir")"); done
fi

status=0
mkdir -p build/fuzz/crashes
for name in "${names[@]}"; do
    program=build/fuzz/fuzz/fuzz_$name
    [ -x "$program" ] || { echo "fuzz: $program was not built" >&2; status=1; continue; }
    work=build/fuzz/corpus/$name
    mkdir -p "$work"
    # Nesting faults of the property-list reader need inputs of a few hundred kilobytes; the
    # other parsers read short texts.
    max_len=4096
    [ "$name" = plist ] && max_len=$((512 * 1024))
    # The engine's targets print its diagnostics; keep the output to libFuzzer's own lines.
    if ! ASAN_OPTIONS=detect_leaks=1 "$program" -max_total_time="$seconds" -max_len="$max_len" \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="build/fuzz/crashes/$name-" \
        "$work" "fuzz/corpus/$name" >"build/fuzz/$name.log" 2>&1; then
        echo "fuzz: $name FAILED, see build/fuzz/$name.log" >&2
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$name.log")
    cov=$(grep -o 'cov: [0-9]*' "build/fuzz/$name.log" | tail -1)
    echo "fuzz: $name: ${runs:-?} inputs in ${seconds}s, ${cov:-cov: ?}, corpus $(ls "$work" | wc -l)"
done
exit $status
