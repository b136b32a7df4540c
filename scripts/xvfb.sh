# Sourced: starts a private Xvfb on a free display and stops it on exit.
# Afterwards DISPLAY names it and VELKARO_TEST_XVFB=1 tells window tests
# that they are not running against a real desktop.
start_xvfb() {
  local fifo dir
  dir=$(mktemp -d)
  fifo="$dir/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp +extension GLX 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  local num
  # Xvfb names its display once it takes clients, and closes the pipe when
  # it ends first; a loaded machine may take long to start it.
  if ! read -r -t 120 num <"$fifo"; then
    echo "Xvfb did not start" >&2
    kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$dir"
    return 1
  fi
  rm -rf "$dir"
  export DISPLAY=":$num"
  export VELKARO_TEST_XVFB=1
  export LIBGL_ALWAYS_SOFTWARE=1
  trap stop_xvfb EXIT
}
stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}
