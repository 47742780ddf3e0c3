#!/usr/bin/env bash
# Removes what `make install` put in place, as the build folder $1 recorded it in installed-files.txt,
# and then the folders of Notica's own that are left empty.
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR}"
manifest="$build/installed-files.txt"
if [ ! -f "$manifest" ]; then
  echo "uninstall.sh: $manifest is missing: nothing was installed from $build" >&2
  exit 1
fi
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  if [ -e "$path" ] || [ -L "$path" ]; then
    rm -f -- "$path"
    dir="$(dirname -- "$path")"
    case "$(basename -- "$dir")" in
      notica) rmdir --ignore-fail-on-non-empty -- "$dir" ;;
    esac
  fi
done <"$manifest"
rm -f -- "$manifest"
