#!/usr/bin/env bash
# Starts Notica from the build folder given as $1: the window when it is built, in the folder that
# holds the song book; otherwise the player with a short demo melody.
set -euo pipefail
bin="$(cd "${1:-build}/bin" && pwd)"
if [ -x "$bin/zenvar_notica" ]; then
  cd "$bin"
  exec ./zenvar_notica
fi
# "cdefgab+c" in note codes
exec "$bin/notica" 3141516171112132
