# Sourced by the scripts: ensure_display starts a virtual X display when
# there is none and stops it when the calling script exits.
ensure_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  start_xvfb 1920x1200 || return 1
  PLINKWELL_XVFB_PID=$XVFB_PID
  trap 'kill $PLINKWELL_XVFB_PID 2>/dev/null || true' EXIT
  export DISPLAY=$XVFB_DISPLAY
}

# start_xvfb WIDTHxHEIGHT: starts a virtual X display of that size on a free
# number and waits until it answers; sets XVFB_DISPLAY (":N") and XVFB_PID.
# Stopping it is the caller's.
start_xvfb() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 "$1x24" -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  XVFB_DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    DISPLAY=$XVFB_DISPLAY xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "could not start a virtual display" >&2
  return 1
}

# find_window PID [SECONDS [TITLE]]: prints the X window id of the game
# window titled TITLE (default Plinkwell) of process PID, waiting up to
# SECONDS (default 10) for it;
# when the process's window cannot be told by its id (after half the time,
# or at once for PID 0), the newest window of that title. Prints nothing and
# fails when there is none.
find_window() {
  local pid=$1 seconds=${2:-10} title=${3:-Plinkwell} w="" i
  for i in $(seq 1 $((seconds * 10))); do
    if [ "$pid" != 0 ]; then
      w=$(xdotool search --pid "$pid" --name "^$title\$" 2>/dev/null | tail -n 1 || true)
      [ -n "$w" ] && break
    fi
    if [ "$pid" = 0 ] || [ "$i" -gt $((seconds * 5)) ]; then
      w=$(xdotool search --name "^$title\$" 2>/dev/null | tail -n 1 || true)
      [ -n "$w" ] && break
    fi
    sleep 0.1
  done
  [ -n "$w" ] && echo "$w"
}
