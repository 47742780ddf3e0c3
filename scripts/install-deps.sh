#!/usr/bin/env bash
# Installs the Debian packages that Notica needs for one purpose, given as $1:
#   run      building the programs and running them (the default)
#   test     run, plus the tools the tests and benchmarks use (sound servers, sox, Xvfb, linters, QEMU)
#   package  run, plus what building the .deb needs
# As root it runs apt-get itself, otherwise through sudo; where neither works it prints the one
# command the user must run. Packages already present are left alone, and nothing is printed then.
# apt's own output goes to a log file, shown when apt fails.
set -euo pipefail

purpose="${1:-run}"

run_packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev
  libsdl2-dev libsndfile1-dev libpulse-dev libasound2-dev libdbus-1-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  qt6-l10n-tools qt6-translations-l10n
  libxcb1-dev xterm
  python3-midiutil abcmidi
)
test_packages=(
  pulseaudio pulseaudio-utils pipewire pipewire-pulse pipewire-bin wireplumber dbus
  sox xvfb x11-utils stress-ng rtkit
  at-spi2-core python3-pyatspi
  clang libclang-rt-14-dev
  lintian mandoc appstream desktop-file-utils dpkg-dev fakeroot file
  librsvg2-bin
  qemu-system-x86 busybox-static cpio
)
package_packages=(dpkg-dev file)

case "$purpose" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test|package]" >&2
    exit 2
    ;;
esac

missing=()
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)"
for p in "${packages[@]}"; do
  if ! grep -qx "$p install ok installed" <<<"$installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  apt=(apt-get)
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  apt=(sudo apt-get)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
  apt=(sudo apt-get)
else
  echo "Cannot install packages without root. Please run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

log="$(mktemp "${TMPDIR:-/tmp}/notica-apt.XXXXXX.log")"
# Runs one step, its output into the log; on failure shows the log and stops.
step() {
  local what="$1"
  shift
  echo "$what"
  if ! "$@" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps.sh: $what failed; apt's log is $log" >&2
    exit 1
  fi
}
export DEBIAN_FRONTEND=noninteractive
step "Updating the package lists" "${apt[@]}" update
step "Installing ${missing[*]}" "${apt[@]}" install -y "${missing[@]}"
rm -f "$log"
