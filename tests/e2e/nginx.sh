#!/usr/bin/env bash
# Starts nginx on 127.0.0.1 with the project's configuration, serving a
# fixture folder, and keeps it in the foreground (stop it with SIGTERM).
#   tests/e2e/nginx.sh PREFIX_DIR ROOT_DIR [PORT]
# PREFIX_DIR (created if missing) receives the generated configuration, the
# logs and the temporary folders. Without PORT a free port is picked. The
# port is printed on the first line of standard output.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mkdir -p "$1" && cd "$1" && pwd)/
root=$(cd "$2" && pwd)
port=${3:-}
if [ -z "$port" ]; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
fi
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
mkdir -p "$prefix/logs" "$prefix/tmp"
sed -e "s|@USER_LINE@|$user_line|" -e "s|@PREFIX@|$prefix|g" -e "s|@ROOT@|$root|g" \
    -e "s|@PORT@|$port|g" "$here/nginx.conf.in" >"$prefix/nginx.conf"
echo "$port"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
exec "$nginx_bin" -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log"
