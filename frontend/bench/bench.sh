#!/usr/bin/env bash
# Start-up of zenvar_notica's window, from its start to its first paint, with no song book, with the
# shipped one and with a full one (1 MiB, the most the window reads, of 16 000 typical songs), against
# a bare Qt window with the same controls at the same places. The programs are started in turns, so
# a slow moment of the machine hits all alike; medians of RUNS (default 20) each, under the offscreen
# platform. Then the peak resident memory of one start of each, and what a book adds to the window
# without one, per byte read.
# Usage: frontend/bench/bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
runs="${2:-20}"
app="$build/frontend/bench/notica_window_start"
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
mkdir "$work/none" "$work/shipped" "$work/full" "$work/titles"
cp "$build/bin/notica.txt" "$work/shipped/notica.txt"
# Songs as long as typical ones, a Turkish title and a line of notes, up to 1 048 576 bytes.
LC_ALL=C awk 'BEGIN { size = 0
  for (i = 1; ; i++) {
    song = sprintf("-\xc5\x9eark\xc4\xb1 %d, iyi geceler\r\nccggaaG ffeeddC ggffeeD ccggaaG\r\n", i)
    if (size + length(song) > 1048576) break
    printf "%s", song; size += length(song)
  } }' >"$work/full/notica.txt"
# The most titles 1 MiB can hold: 524 288 empty ones.
awk 'BEGIN { for (i = 0; i < 524288; i++) printf "-\n" }' >"$work/titles/notica.txt"
fullBytes=$(stat -c %s "$work/full/notica.txt")
fullSongs=$(grep -c '^-' "$work/full/notica.txt")

export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"
chmod 700 "$work"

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
for book in none shipped full; do
  timeOnce "$work/$book" "$app" >/dev/null
done

: >"$work/bare.us"
for book in none shipped full; do : >"$work/$book.us"; done
for ((i = 0; i < runs; i++)); do
  timeOnce "$work/none" "$bare" >>"$work/bare.us"
  for book in none shipped full; do
    timeOnce "$work/$book" "$app" >>"$work/$book.us"
  done
done

bareUs=$(median <"$work/bare.us")
noneUs=$(median <"$work/none.us")
shippedUs=$(median <"$work/shipped.us")
fullUs=$(median <"$work/full.us")
awk -v runs="$runs" -v bare="$bareUs" -v none="$noneUs" -v shipped="$shippedUs" -v full="$fullUs" \
    -v songs="$fullSongs" -v bytes="$fullBytes" 'BEGIN {
  printf "start to first paint, median of %d runs each (offscreen):\n", runs
  printf "  bare window (same controls)                %8.1f ms\n", bare / 1000
  printf "  zenvar_notica, no song book                %8.1f ms   %.2f x bare\n", none / 1000, none / bare
  printf "  zenvar_notica, shipped song book           %8.1f ms   %.2f x bare\n", shipped / 1000, shipped / bare
  printf "  zenvar_notica, %d songs (%d bytes)  %8.1f ms   %.2f x bare (goal <= 1.5)\n", songs, bytes, full / 1000, full / bare
}'

# Peak resident memory (kB) and wall time (s) of one run of $2 in folder $1.
peakOnce() {
  if ! (cd "$1" && /usr/bin/time -f "%M %e" -o "$work/time" "$2" >/dev/null 2>"$work/stderr"); then
    echo "bench.sh: $2 failed in $1: $(head -n 1 "$work/stderr")" >&2
    exit 1
  fi
  cat "$work/time"
}

if [ -x /usr/bin/time ]; then
  read -r bareKb bareS < <(peakOnce "$work/none" "$bare")
  read -r noneKb noneS < <(peakOnce "$work/none" "$app")
  read -r fullKb fullS < <(peakOnce "$work/full" "$app")
  read -r titlesKb titlesS < <(peakOnce "$work/titles" "$app")
  awk -v bare="$bareKb" -v none="$noneKb" -v full="$fullKb" -v titles="$titlesKb" -v bytes="$fullBytes" \
      -v bareS="$bareS" -v noneS="$noneS" -v fullS="$fullS" -v titlesS="$titlesS" -v songs="$fullSongs" 'BEGIN {
    printf "peak resident memory and wall time of one start to first paint (offscreen):\n"
    printf "  bare window                                %8.1f MB %6.2f s\n", bare / 1024, bareS
    printf "  zenvar_notica, no song book                %8.1f MB %6.2f s\n", none / 1024, noneS
    printf "  zenvar_notica, %d songs (1 MiB)         %8.1f MB %6.2f s   %.2f bytes a byte read beyond no book (goal <= 2)\n",
      songs, full / 1024, fullS, (full - none) * 1024 / bytes
    printf "  zenvar_notica, 524 288 empty titles (1 MiB) %7.1f MB %6.2f s   %.2f bytes a byte read beyond no book\n",
      titles / 1024, titlesS, (titles - none) * 1024 / 1048576
  }'
fi
