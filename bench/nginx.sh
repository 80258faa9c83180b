# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmarks: nginx serving a folder on 127.0.0.1 only, from the page cache.
# start_nginx STATE_FOLDER ROOT [ACCESS_LOG] [WORKERS]
#   Writes STATE_FOLDER/nginx.conf, starts nginx with its pid in STATE_FOLDER/nginx.pid and sets
#   `port` to the free port it listens on. ACCESS_LOG is a file, or "off" (the default).
# stop_nginx STATE_FOLDER
start_nginx() {
    local state=$1 www=$2 access=${3:-off} workers=${4:-2}
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    chmod 755 "$state"   # nginx workers run as an unprivileged user
    mkdir -p "$state/nginx-tmp"
    cat > "$state/nginx.conf" <<CONF
worker_processes $workers;
pid $state/nginx.pid;
error_log $state/nginx-error.log;
events { worker_connections 512; }
http {
    access_log $access;
    client_body_temp_path $state/nginx-tmp;
    proxy_temp_path $state/nginx-tmp;
    fastcgi_temp_path $state/nginx-tmp;
    uwsgi_temp_path $state/nginx-tmp;
    scgi_temp_path $state/nginx-tmp;
    sendfile on;
    keepalive_requests 100000;
    server { listen 127.0.0.1:$port; root $www; }
}
CONF
    nginx -p "$state" -c "$state/nginx.conf"
}

stop_nginx() {
    [ -f "$1/nginx.pid" ] && kill "$(cat "$1/nginx.pid")" 2>/dev/null || true
}
