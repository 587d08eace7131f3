# Shared set-up of the download benchmarks: a tmpfs work folder, incompressible sources and an
# nginx on 127.0.0.1 serving them. Sourced by the bench scripts.
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD_DIR=${BUILD_DIR:-$BENCH_DIR/../build/default}
FETCH=${FETCH:-$BUILD_DIR/bin/hoist-fetch}
WORK=${WORK:-/dev/shm/hoist-bench.$$}
WWW=$WORK/www
RUN=$WORK/run
OUT=$WORK/out

bench_require() {
    local missing=()
    for tool in nginx curl wget aria2c python3 /usr/bin/time; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    [ -x "$FETCH" ] || missing+=("$FETCH (build the hoist-fetch target)")
    if [ ${#missing[@]} -gt 0 ]; then
        echo "bench: missing: ${missing[*]} (scripts/bootstrap.sh installs the packages)" >&2
        exit 1
    fi
    [ "$(stat -f -c %T "$(dirname "$WORK")")" = tmpfs ] || echo "bench: warning: $WORK is not on tmpfs" >&2
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# bench_setup NAME:BYTES ...: sources in $WWW, nginx on $PORT with its access log in $RUN.
bench_setup() {
    mkdir -p "$WWW" "$RUN" "$OUT"
    for item in "$@"; do
        local name=${item%%:*} bytes=${item##*:}
        head -c "$bytes" /dev/urandom > "$WWW/$name"
    done
    PORT=$(free_port)
    sed -e "s|@RUN@|$RUN|g; s|@PORT@|$PORT|; s|@ROOT@|$WWW|g; s|@WORKERS@|${NGINX_WORKERS:-8}|" \
        "$BENCH_DIR/nginx.conf.in" > "$RUN/nginx.conf"
    nginx -c "$RUN/nginx.conf" -p "$RUN" -e "$RUN/error.log"
    for _ in $(seq 50); do
        curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break || sleep 0.1
    done
    trap bench_teardown EXIT
}

bench_teardown() {
    if [ -f "$RUN/nginx.pid" ]; then
        kill "$(cat "$RUN/nginx.pid")" 2>/dev/null || true
        sleep 0.2
    fi
    rm -rf "$WORK"
}

# Requests, body bytes, and body bytes of the requests without a Range header (for hoist-fetch:
# what its probe was served) that nginx logged since the log was last emptied.
log_counts() {
    awk '{n++; b+=$4; if ($5 == "\"-\"") u+=$4} END {printf "%d %d %d\n", n, b, u}' "$RUN/access.log"
}
