#!/usr/bin/env bash
# Packs the kernel test's initramfs: busybox (static), the kernel modules from the folder $3, the program notica ($2) with the libraries ldd names for it, the static helper
# notica_kernel_probe ($4), and the guest's init and cases from this folder. Writes it to $1
# (a newc cpio archive). Status 77 with the reason on stderr when busybox or cpio is missing.
set -euo pipefail
out="${1:?usage: $0 OUT NOTICA KERNEL_DIR PROBE}"
notica="${2:?}"
kernel="${3:?}"
probe="${4:?}"
here="$(cd "$(dirname "$0")" && pwd)"
skip() {
  echo "$*" >&2
  exit 77
}
busybox="$(command -v busybox || true)"
[ -n "$busybox" ] || skip "no busybox (package busybox-static)"
ldd "$busybox" >/dev/null 2>&1 && skip "$busybox is not linked statically (package busybox-static)"
command -v cpio >/dev/null || skip "no cpio (package cpio)"

root="$(mktemp -d "${TMPDIR:-/tmp}/notica-initramfs.XXXXXX")"
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"  # the guest's /, which a user must be able to enter
mkdir -p "$root"/{bin,dev,etc,lib/modules,proc,sys,tmp}
cp "$busybox" "$root/bin/busybox"
cp "$notica" "$root/bin/notica"
cp "$probe" "$root/bin/notica_kernel_probe"
cp "$kernel"/*.ko "$root/lib/modules/"
# ALSA's configuration, which the mixer API reads.
if [ -d /usr/share/alsa ]; then
  mkdir -p "$root/usr/share"
  cp -r /usr/share/alsa "$root/usr/share/alsa"
fi
# The libraries, the dynamic loader too, at the paths the program asks for them.
ldd "$notica" | grep -o '/[^ ]*' | sort -u | while read -r library; do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
cp "$here/guest-init.sh" "$root/init"
cp "$here/guest-cases.sh" "$root/cases.sh"
chmod 755 "$root/init" "$root/cases.sh"
printf 'root:x:0:0:root:/:/bin/sh\nuser:x:1000:1000:user:/tmp:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\ninput:x:101:\nuser:x:1000:\n' >"$root/etc/group"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$out.new"
mv "$out.new" "$out"
