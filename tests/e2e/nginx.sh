#!/usr/bin/env bash
# Starts nginx on 127.0.0.1 with one of the project's configurations,
# serving a fixture folder, and stays in the foreground until nginx ends
# (stop it with SIGTERM, which is passed on to nginx).
#   tests/e2e/nginx.sh [--conf TEMPLATE] PREFIX_DIR ROOT_DIR [PORT]
# TEMPLATE holds @USER_LINE@, @PREFIX@, @ROOT@ and @PORT@ (default: the
# download client's nginx.conf.in beside this script). PREFIX_DIR (created
# if missing) receives the generated configuration, the logs and the
# temporary folders; ROOT_DIR need not exist yet. Without PORT a free port
# is picked. The port is printed on the first line of standard output once
# nginx listens on it; when nginx cannot start (the port was taken
# meanwhile), the script ends with nginx's status and prints nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
template=$here/nginx.conf.in
if [ "${1:-}" = --conf ]; then
  template=$2
  shift 2
fi
prefix=$(mkdir -p "$1" && cd "$1" && pwd)/
# The fixture folder may be filled (even made) only after nginx starts.
case $2 in
  /*) root=$2 ;;
  *) root=$PWD/$2 ;;
esac
port=${3:-}
if [ -z "$port" ]; then
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
fi
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
mkdir -p "$prefix/logs" "$prefix/tmp"
sed -e "s|@USER_LINE@|$user_line|" -e "s|@PREFIX@|$prefix|g" -e "s|@ROOT@|$root|g" \
    -e "s|@PORT@|$port|g" "$template" >"$prefix/nginx.conf"
# Both configurations keep the pid file here. nginx writes it once its
# listening socket is open: from then on a connection is taken (it waits
# in the backlog until a worker accepts it).
pid_file=$prefix/logs/nginx.pid
rm -f "$pid_file"
nginx=
trap 'if [ -n "$nginx" ]; then kill -TERM "$nginx" 2>/dev/null || true; else exit 143; fi' TERM INT
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx_bin" -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/logs/error.log" &
nginx=$!
status=0
until [ -s "$pid_file" ]; do
  if ! kill -0 "$nginx" 2>/dev/null; then
    wait "$nginx" || status=$?
    exit "$status"
  fi
  sleep 0.05
done
echo "$port"
# A trapped signal ends a wait early: wait again until nginx has gone.
while :; do
  status=0
  wait "$nginx" || status=$?
  kill -0 "$nginx" 2>/dev/null || break
done
exit "$status"
