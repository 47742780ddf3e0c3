#!/usr/bin/env bash
# Renders the menu icon icons/zenvar_notica.svg into the hicolor sizes, as
# icons/<N>x<N>/zenvar_notica.png beside this script (needs rsvg-convert, Debian package librsvg2-bin).
# The PNGs are kept in the repository, so a build needs no renderer; run this after changing the SVG.
# With a folder as $1 it writes the PNGs there instead (the test compares them with the kept ones).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/icons}"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$out/${size}x${size}"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$out/${size}x${size}/zenvar_notica.png" "$here/icons/zenvar_notica.svg"
done
