# Sourced by the scripts that run hoist against a local telemetry collector.
# start_collector BUILD DIR: starts BUILD/bin/tally-collector recording into DIR, appends its PID to
# started_pids and sets collector_port; calls the caller's die when it does not come up.
start_collector() {
    local build_dir=$1 dir=$2 i
    rm -f "$dir/collector.port"
    "$build_dir/bin/tally-collector" --out "$dir/telemetry.jsonl" --port-file "$dir/collector.port" \
        >"$dir/collector.log" 2>&1 &
    started_pids+=($!)
    for i in $(seq 1 100); do
        [ -s "$dir/collector.port" ] && break
        sleep 0.05
    done
    [ -s "$dir/collector.port" ] || die "the telemetry collector did not start"
    collector_port=$(cat "$dir/collector.port")
}
