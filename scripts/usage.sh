# Sourced by the scripts: usage_if_asked "$0" "$@" prints the script's
# opening comment (from its second line to the first line that is not a
# comment) and exits when the first argument is -h or --help.
usage_if_asked() {
  local script=$1
  shift
  case "${1:-}" in
    -h|--help)
      sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$script"
      exit 0 ;;
  esac
}
