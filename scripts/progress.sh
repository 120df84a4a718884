# Sourced by the scripts: quiet_build DIR [TARGET...] builds with CMake and
# shows how far it got instead of what it says: on a terminal one line that
# is rewritten in place, elsewhere a line at each tenth of the way. A build
# with nothing to do says so in one line; a failed one prints everything the
# build said, on standard error, and returns 1.
quiet_build() {
  local dir=$1
  shift
  local args=(--build "$dir" -j2)
  [ $# -gt 0 ] && args+=(--target "$@")
  local log
  log=$(mktemp)
  local tty=0
  [ -t 1 ] && tty=1
  local started=$SECONDS worked=0 percent=0 shown=0 status=1 line what
  while IFS= read -r line; do
    if [[ $line == "plinkwell-build-status "* ]]; then
      status=${line#plinkwell-build-status }
      continue
    fi
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[\ *([0-9]+)%\]\ (.*)$ ]] || continue
    what=${BASH_REMATCH[2]}
    [[ $what == "Built target "* ]] || worked=1
    [ "${BASH_REMATCH[1]}" -gt "$percent" ] && percent=${BASH_REMATCH[1]}
    [ "$worked" = 1 ] || continue
    if [ "$tty" = 1 ]; then
      printf '\r\033[Kbuild: %3d%% %.60s' "$percent" "$what"
    elif [ $((percent / 10)) -gt $((shown / 10)) ]; then
      shown=$percent
      printf 'build: %d%%\n' "$percent"
    fi
  done < <(cmake "${args[@]}" 2>&1; echo "plinkwell-build-status $?")
  [ "$tty" = 1 ] && [ "$worked" = 1 ] && printf '\r\033[K'
  if [ "$status" != 0 ]; then
    cat "$log" >&2
    rm -f "$log"
    echo "build: failed (the build's output is above)" >&2
    return 1
  fi
  rm -f "$log"
  if [ "$worked" = 1 ]; then
    echo "build: done in $((SECONDS - started)) s ($dir/)"
  else
    echo "build: nothing to do ($dir/ is up to date)"
  fi
}
