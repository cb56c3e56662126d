#!/usr/bin/env bash
# Runs the README's test command the way a new contributor would: in a minimal
# Debian 12 made with debootstrap, from a fresh clone of this repository's
# HEAD, with nothing installed beforehand. Needs root (debootstrap, chroot,
# mounts) and access to Debian's package mirror. Not part of ./test.sh.
#
# Usage: sudo scripts/fresh-machine-check.sh [ROOT]   (default build/fresh-root)
set -euo pipefail
cd "$(dirname "$0")/.."

root=$(realpath -m "${1:-build/fresh-root}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

if [ ! -x "$root/bin/bash" ]; then
  command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
  debootstrap --variant=minbase bookworm "$root" "$mirror"
fi

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for m in proc sys dev dev/pts; do
  mkdir -p "$root/$m"
  case $m in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    *) mount --bind "/$m" "$root/$m" ;;
  esac
  mounted+=("$root/$m")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

rm -rf "$root/home/check/vesk"
mkdir -p "$root/home/check"
git clone -q . "$root/home/check/vesk"

start=$SECONDS
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin CI=true \
  /bin/bash -c 'cd /home/check/vesk && ./test.sh' </dev/null && status=0 || status=$?
echo "fresh-machine check: ./test.sh exited $status after $((SECONDS - start)) s"
exit $status
