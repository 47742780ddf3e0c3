#!/usr/bin/env bash
# Builds the Debian package from the built folder $1 with CPack and prints the path of the .deb as
# its last line. CPack's output goes to $1/package/cpack.log, shown on failure.
set -euo pipefail
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
mkdir -p "$build/package"
log="$build/package/cpack.log"
rm -f "$build"/package/*.deb
if ! (cd "$build" && cpack --config CPackConfig.cmake) >"$log" 2>&1; then
  cat "$log" >&2
  echo "package.sh: cpack failed; its log is $log" >&2
  exit 1
fi
debs=("$build"/package/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: cpack made no single .deb in $build/package" >&2
  exit 1
fi
echo "${debs[0]}"
