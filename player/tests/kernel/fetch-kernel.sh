#!/usr/bin/env bash
# Fetches the Debian kernel that linux-image-amd64 depends on into the folder $1 and leaves there
# vmlinuz and the modules the kernel test loads (evdev.ko, pcspkr.ko, snd-pcsp.ko and the sound core). The .deb stays in the folder, so a later run needs no download;
# nothing is installed on this machine. When the kernel cannot be had, prints why on stderr and
# exits with status 77.
set -euo pipefail
cache="${1:?usage: $0 CACHE_DIR}"
skip() {
  echo "$*" >&2
  exit 77
}
command -v apt-get >/dev/null && command -v dpkg >/dev/null || skip "no apt-get and dpkg to fetch the kernel with"

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ <>]*\)$/\1/p' | head -n 1
}
package="$(kernel_package)"
if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
  apt-get update >/dev/null 2>&1 || true
  package="$(kernel_package)"
fi
[ -n "$package" ] || skip "apt knows no linux-image-amd64 (apt-get update may be needed)"

mkdir -p "$cache"
# The speaker's input driver and event interface; the speaker's ALSA driver with the sound core.
modules="evdev pcspkr soundcore snd snd-timer snd-pcm snd-pcsp"
cached=yes
for module in $modules; do
  [ -f "$cache/$module.ko" ] || cached=no
done
if [ "$(cat "$cache/kernel-package" 2>/dev/null)" = "$package" ] && [ -f "$cache/vmlinuz" ] && [ $cached = yes ]; then
  exit 0
fi
deb="$(find "$cache" -maxdepth 1 -name "${package}_*.deb" | head -n 1)"
if [ -z "$deb" ]; then
  find "$cache" -maxdepth 1 -name 'linux-image-*.deb' -delete  # an older kernel's
  if ! (cd "$cache" && apt-get download "$package") >"$cache/download.log" 2>&1; then
    skip "cannot download $package: $(grep -v '^W:' "$cache/download.log" | tail -n 1)"
  fi
  deb="$(find "$cache" -maxdepth 1 -name "${package}_*.deb" | head -n 1)"
  [ -n "$deb" ] || skip "apt-get download left no ${package}_*.deb"
fi

unpacked="$(mktemp -d "$cache/unpacked.XXXXXX")"
trap 'rm -rf "$unpacked"' EXIT
dpkg -x "$deb" "$unpacked"
vmlinuz="$(find "$unpacked/boot" -name 'vmlinuz-*' | head -n 1)"
[ -n "$vmlinuz" ] || skip "$deb holds no vmlinuz"
cp "$vmlinuz" "$cache/vmlinuz"
for module in $modules; do
  file="$(find "$unpacked/lib/modules" -name "$module.ko" | head -n 1)"
  [ -n "$file" ] || skip "$deb holds no $module.ko (compressed modules are not handled)"
  cp "$file" "$cache/$module.ko"
done
echo "$package" >"$cache/kernel-package"
