#!/bin/sh
# Plinkwell runs from its game folder, which holds its scripts, images,
# sounds and settings; the arguments go to the game unchanged. Both are found
# from where this launcher is installed (PREFIX/games/plinkwell).
here=$(dirname "$(readlink -f "$0")")
cd "$here/../share/games/plinkwell" || exit 1
exec "$here/../lib/games/plinkwell/plinkwell" "$@"
