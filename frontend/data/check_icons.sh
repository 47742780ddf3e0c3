#!/usr/bin/env bash
# Checks the kept icons against the SVG: each size given as an argument exists as
# icons/<N>x<N>/zenvar_notica.png, is an N x N PNG, and equals what make_icons.sh renders now.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fresh="$(mktemp -d)"
trap 'rm -rf "$fresh"' EXIT
"$here/make_icons.sh" "$fresh"
status=0
for size in "$@"; do
  kept="$here/icons/${size}x${size}/zenvar_notica.png"
  if ! file -b "$kept" | grep -q "^PNG image data, $size x $size,"; then
    echo "check_icons.sh: $kept is not a $size x $size PNG: $(file -b "$kept")"
    status=1
  elif ! cmp -s "$kept" "$fresh/${size}x${size}/zenvar_notica.png"; then
    echo "check_icons.sh: $kept differs from the SVG's rendering; run frontend/data/make_icons.sh"
    status=1
  fi
done
exit "$status"
