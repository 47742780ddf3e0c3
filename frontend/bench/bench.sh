#!/usr/bin/env bash
# Start-up time of zenvar_notica, from its start to its window's first paint, with the shipped song
# book and with a generated one of 100 000 songs, against a bare Qt window with the same controls.
# The three are started in turns, so a slow moment of the machine hits all alike; medians of RUNS
# (default 20) each, under the offscreen platform. Then the peak resident memory of a start with
# large song books, and of choosing a song whose title is 50 MB.
# Usage: frontend/bench/bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${2:-20}"
app="$build/bin/zenvar_notica"
bare="$build/frontend/bench/notica_bare_window"
for program in "$app" "$bare"; do
  if [ ! -x "$program" ]; then
    echo "bench.sh: $program is not built" >&2
    exit 1
  fi
done
if [ ! -f "$build/bin/notica.txt" ]; then
  echo "bench.sh: $build/bin/notica.txt (the shipped song book) is missing" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/big" "$work/none"
awk 'BEGIN { for (i = 1; i <= 100000; i++) printf "-Song number %d of the big book\r\ncdefgab+c CDEFGAB #c+d\r\n", i }' \
  > "$work/big/notica.txt"

export QT_QPA_PLATFORM=offscreen NOTICA_BENCH_EXIT_WHEN_SHOWN=1

# Prints the microseconds from the start of $2 in folder $1 to its end.
timeOnce() {
  local folder="$1" program="$2" start end
  start=$(date +%s%N)
  if ! (cd "$folder" && "$program" >/dev/null 2>"$work/stderr"); then
    echo "bench.sh: $program failed in $folder: $(head -n 1 "$work/stderr")" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One round unmeasured, to warm the file cache.
timeOnce "$work/none" "$bare" >/dev/null
timeOnce "$build/bin" "$app" >/dev/null
timeOnce "$work/big" "$app" >/dev/null

: >"$work/bare.us"; : >"$work/shipped.us"; : >"$work/big.us"
for ((i = 0; i < runs; i++)); do
  timeOnce "$work/none" "$bare" >>"$work/bare.us"
  timeOnce "$build/bin" "$app" >>"$work/shipped.us"
  timeOnce "$work/big" "$app" >>"$work/big.us"
done

bareUs=$(median <"$work/bare.us")
shippedUs=$(median <"$work/shipped.us")
bigUs=$(median <"$work/big.us")
awk -v runs="$runs" -v bare="$bareUs" -v shipped="$shippedUs" -v big="$bigUs" 'BEGIN {
  printf "start to first paint, median of %d runs each (offscreen):\n", runs
  printf "  bare window (same controls)         %8.1f ms\n", bare / 1000
  printf "  zenvar_notica, shipped song book    %8.1f ms   %.2f x bare (goal <= 1.3)\n", shipped / 1000, shipped / bare
  printf "  zenvar_notica, 100 000 songs        %8.1f ms   %.2f x bare (goal <= 2)\n", big / 1000, big / bare
}'

# Peak resident memory and wall time of one run of $2 in folder $1, in MB and s.
peakOnce() {
  local folder="$1"
  shift
  if ! (cd "$folder" && /usr/bin/time -f "%M %e" -o "$work/time" "$@" >/dev/null 2>"$work/stderr"); then
    echo "bench.sh: $* failed in $folder: $(head -n 1 "$work/stderr")" >&2
    exit 1
  fi
  awk '{ printf "%8.1f MB %7.2f s", $1 / 1024, $2 }' "$work/time"
}

if [ -x /usr/bin/time ]; then
  mkdir "$work/e50" "$work/e200" "$work/songs64" "$work/title50"
  head -c 50000000 /dev/zero | tr '\0' '\n' >"$work/e50/notica.txt"
  head -c 200000000 /dev/zero | tr '\0' '\n' >"$work/e200/notica.txt"
  awk 'BEGIN { for (i = 0; i < 2600000; i++) printf "-Song %07d\r\ncdefgab+c\r\n", i }' >"$work/songs64/notica.txt"
  { printf -- '-'; head -c 50000000 /dev/zero | tr '\0' 'T'; printf '\r\ncde\r\n'; } >"$work/title50/notica.txt"
  shot="$build/frontend/app/notica_window_shot"
  echo "peak resident memory and wall time of one start to first paint (offscreen):"
  echo "  bare window                             $(peakOnce "$work/none" "$bare")"
  echo "  zenvar_notica, 100 000 songs (6.2 MB)   $(peakOnce "$work/big" "$app")"
  echo "  zenvar_notica, 50 MB of empty lines     $(peakOnce "$work/e50" "$app")"
  echo "  zenvar_notica, 200 MB of empty lines    $(peakOnce "$work/e200" "$app")"
  echo "  zenvar_notica, 2 600 000 songs (68 MB)  $(peakOnce "$work/songs64" "$app")"
  if [ -x "$shot" ]; then
    echo "  a 50 MB title chosen (window shot)      $(peakOnce "$work/title50" "$shot" "$work/shot.png" 0)"
  fi
fi
