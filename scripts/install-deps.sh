#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing and benchmarking Notica need.
# As root it runs apt-get itself, otherwise through sudo; where neither works it prints the
# one command the user must run. Packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev
  libsdl2-dev libsndfile1-dev libasound2-dev libpulse-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  pulseaudio pulseaudio-utils sox xterm
  pipewire-bin pipewire-pulse wireplumber dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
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
export DEBIAN_FRONTEND=noninteractive
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq "${missing[@]}"
