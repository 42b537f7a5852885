#!/usr/bin/env bash
# Builds and runs the benchmarks (an optimised build of its own). Extra arguments go to the
# benchmark program (for example: --benchmark_filter=AXLocator).
#
# The loopback server's benchmark compares ours with nginx: this script installs nginx (only here;
# the tests never need it), runs it on a free loopback port with a location that answers the
# plug-in's POST with a fixed small JSON body, and hands the port to the benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing nginx (the benchmark's peer server)"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx >/dev/null
fi
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF >/dev/null
cmake --build build-release --parallel "$(nproc)" --target velmora_bench

port_is_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

NGINX_DIR="$(mktemp -d)"
NGINX_PID=""
stop_nginx() {
  if [ -n "$NGINX_PID" ] && kill -0 "$NGINX_PID" 2>/dev/null; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  fi
  rm -rf "$NGINX_DIR"
}
trap stop_nginx EXIT

start_nginx() {
  local port="$1"
  mkdir -p "$NGINX_DIR/logs" "$NGINX_DIR/tmp"
  cat >"$NGINX_DIR/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $NGINX_DIR/nginx.pid;
error_log $NGINX_DIR/logs/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $NGINX_DIR/tmp/body;
    proxy_temp_path $NGINX_DIR/tmp/proxy;
    fastcgi_temp_path $NGINX_DIR/tmp/fastcgi;
    uwsgi_temp_path $NGINX_DIR/tmp/uwsgi;
    scgi_temp_path $NGINX_DIR/tmp/scgi;
    server {
        listen 127.0.0.1:$port;
        client_max_body_size 4m;
        client_body_buffer_size 1m;
        location = /analysis {
            default_type application/json;
            return 200 '{"ok":true}';
        }
    }
}
CONF
  "$NGINX" -p "$NGINX_DIR" -c "$NGINX_DIR/nginx.conf" -e "$NGINX_DIR/logs/error.log" &
  NGINX_PID=$!
  for _ in $(seq 1 50); do
    if port_is_taken "$port"; then return 0; fi
    if ! kill -0 "$NGINX_PID" 2>/dev/null; then NGINX_PID=""; return 1; fi
    sleep 0.1
  done
  return 1
}

for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  port_is_taken "$port" && continue
  if start_nginx "$port"; then
    export VELMORA_NGINX_PORT="$port"
    break
  fi
  stop_nginx
  NGINX_DIR="$(mktemp -d)"
done
if [ -z "${VELMORA_NGINX_PORT:-}" ]; then
  echo "nginx did not start; BM_LinkNginxPeer will be skipped" >&2
fi

./build-release/bench/velmora_bench "$@"
