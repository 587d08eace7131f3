#!/usr/bin/env bash
# A real nginx on 127.0.0.1 for the demo, the end-to-end tests and the benchmarks, with its own
# configuration, pid file, logs and temporary folders inside one prefix folder.
#
#   demo-server.sh start PREFIX DOCROOT [PORT]   start serving DOCROOT; prints the port
#   demo-server.sh stop PREFIX                   stop the nginx whose pid is in PREFIX/nginx.pid
#
# Without PORT a free port is chosen (tried until one binds). Files written in PREFIX:
#   nginx.conf, nginx.pid, port, error.log and access.log (one JSON object a line:
#   time, method, uri, status, body_bytes_sent, bytes_sent, range, request_time).
# Options through the environment: DEMO_SERVER_LIMIT_RATE (bytes per second per connection,
# e.g. 2m, so a download can be watched or interrupted), DEMO_SERVER_WORKERS (default 2).
set -euo pipefail

die() {
    echo "demo-server: $*" >&2
    exit 1
}

nginx_bin() {
    local candidate
    for candidate in "$(command -v nginx 2>/dev/null || true)" /usr/sbin/nginx; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            echo "$candidate"
            return
        fi
    done
    die "nginx is not installed (run scripts/bootstrap.sh)"
}

write_config() {
    local prefix=$1 docroot=$2 port=$3
    local user_line="" rate_line=""
    # As root nginx drops its workers to "nobody" unless told otherwise; keep them as the
    # current user so they read the same files the caller can.
    if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
    if [ -n "${DEMO_SERVER_LIMIT_RATE:-}" ]; then
        # Small sendfile pieces, or the first 2 MiB of every response leave at full speed.
        rate_line="limit_rate ${DEMO_SERVER_LIMIT_RATE}; sendfile_max_chunk 64k;"
    fi
    cat >"$prefix/nginx.conf" <<EOF
$user_line
daemon on;
worker_processes ${DEMO_SERVER_WORKERS:-2};
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 1024; }
http {
    default_type application/octet-stream;
    types {
        application/zip zip;
        application/json json;
        text/plain md5 sig txt;
        text/html html;
    }
    log_format parseable escape=json '{"time":"\$time_iso8601","method":"\$request_method",'
        '"uri":"\$request_uri","status":\$status,"body_bytes_sent":\$body_bytes_sent,'
        '"bytes_sent":\$bytes_sent,"range":"\$http_range","request_time":\$request_time}';
    access_log $prefix/access.log parseable;
    client_body_temp_path $prefix/tmp/body;
    proxy_temp_path $prefix/tmp/proxy;
    fastcgi_temp_path $prefix/tmp/fastcgi;
    uwsgi_temp_path $prefix/tmp/uwsgi;
    scgi_temp_path $prefix/tmp/scgi;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 30;
    server {
        listen 127.0.0.1:$port;
        server_name localhost;
        root $docroot;
        $rate_line
        location / { }
    }
}
EOF
}

# Free port candidates: an ephemeral-looking range, spread by the shell's pid.
candidate_port() {
    echo $((20000 + (RANDOM * 7 + $$) % 40000))
}

start() {
    local prefix=$1 docroot=$2 wanted=${3:-}
    local nginx attempt port
    [ -d "$docroot" ] || die "document root $docroot does not exist"
    mkdir -p "$prefix/tmp" || die "cannot create $prefix"
    prefix=$(cd "$prefix" && pwd)
    docroot=$(cd "$docroot" && pwd)
    nginx=$(nginx_bin)
    if [ -s "$prefix/nginx.pid" ] && kill -0 "$(cat "$prefix/nginx.pid")" 2>/dev/null; then
        die "an nginx of this prefix already runs (pid $(cat "$prefix/nginx.pid"))"
    fi
    for attempt in $(seq 1 25); do
        port=${wanted:-$(candidate_port)}
        write_config "$prefix" "$docroot" "$port"
        : >"$prefix/error.log"
        if "$nginx" -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" 2>>"$prefix/error.log"; then
            wait_for_pid "$prefix" || die "nginx did not write its pid file; see $prefix/error.log"
            echo "$port" >"$prefix/port"
            echo "$port"
            return 0
        fi
        if [ -n "$wanted" ] || ! grep -q "Address already in use" "$prefix/error.log"; then
            die "nginx failed to start; see $prefix/error.log"
        fi
    done
    die "no free port found after $attempt attempts"
}

wait_for_pid() {
    local prefix=$1 i
    for i in $(seq 1 100); do
        [ -s "$prefix/nginx.pid" ] && return 0
        sleep 0.02
    done
    return 1
}

stop() {
    local prefix=$1 pid i
    [ -s "$prefix/nginx.pid" ] || return 0
    pid=$(cat "$prefix/nginx.pid")
    case $pid in '' | *[!0-9]*) die "unreadable pid file $prefix/nginx.pid" ;; esac
    kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq 1 250); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.02
    done
    kill -KILL "$pid" 2>/dev/null || true
}

case ${1:-} in
    start)
        [ $# -ge 3 ] || die "usage: $0 start PREFIX DOCROOT [PORT]"
        start "$2" "$3" "${4:-}"
        ;;
    stop)
        [ $# -ge 2 ] || die "usage: $0 stop PREFIX"
        stop "$2"
        ;;
    *)
        die "usage: $0 start PREFIX DOCROOT [PORT] | stop PREFIX"
        ;;
esac
