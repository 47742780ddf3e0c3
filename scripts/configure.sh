#!/usr/bin/env bash
# Configures the build folder $1 with the CMake options that follow, with Ninja for a new folder.
# Does nothing when the folder is already configured with the same options (the build tool reruns
# CMake itself when a CMakeLists.txt changes). CMake's output goes to $1/configure.log, shown on failure.
set -euo pipefail
build="${1:?usage: $0 BUILD_DIR [CMAKE_OPTION...]}"
shift
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
stamp="$build/.notica-configure-options"
wanted="$(printf '%s\n' "$@")"

if [ -f "$build/CMakeCache.txt" ] && { [ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ]; } &&
   [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi

generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)  # a folder the user made keeps its generator
mkdir -p "$build"
echo "Configuring $build${*:+ ($*)}"
if ! cmake -S "$source_dir" -B "$build" "${generator[@]}" "$@" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "configure.sh: CMake failed; its log is $build/configure.log" >&2
  exit 1
fi
printf '%s\n' "$wanted" >"$stamp"
