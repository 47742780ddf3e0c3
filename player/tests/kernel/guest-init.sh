#!/bin/busybox sh
# The kernel test's init: mounts the kernel's file systems, loads the speaker's modules, runs the
# cases and powers the machine off. Lines for the test begin with @@.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
if insmod /lib/modules/evdev.ko && insmod /lib/modules/pcspkr.ko; then
  sh /cases.sh
else
  echo "@@fail cannot load evdev.ko and pcspkr.ko"
fi
echo "@@done $(cut -d " " -f 1 /proc/uptime)"
poweroff -f
