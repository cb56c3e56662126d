#!/usr/bin/env bash
# Runs the README's test command the way a new contributor would: in a minimal
# Debian 12 made with debootstrap, from a fresh clone of this repository's
# HEAD, with nothing installed beforehand. Then installs the .deb that run
# made into another minimal Debian 12, fresh from a pristine copy, as a user
# would (apt-get install ./vesk-render_….deb): vesk-render --passes 2 must
# draw the known picture and man -w must find its page; removed, it must leave
# no file and no package behind. Needs root (debootstrap, chroot, mounts) and
# access to Debian's package mirror. Not part of ./test.sh.
#
# Usage: sudo scripts/fresh-machine-check.sh [ROOT]          (default build/fresh-root)
#        sudo scripts/fresh-machine-check.sh --packages-only [ROOT]
#            only the install check, of the .deb scripts/make-packages.sh makes here
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

packages_only=
if [ "${1:-}" = --packages-only ]; then
  packages_only=1
  shift
fi
root=$(realpath -m "${1:-build/fresh-root}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

bootstrap() {
  if [ ! -x "$1/bin/bash" ]; then
    command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
    debootstrap --variant=minbase bookworm "$1" "$mirror"
  fi
}

mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
mount_system() {
  local m
  for m in proc sys dev dev/pts; do
    mkdir -p "$1/$m"
    case $m in
      proc) mount -t proc proc "$1/proc" ;;
      sys)
        mount -t sysfs sys "$1/sys"
        mounted+=("$1/sys")
        # A booted Debian has its cgroups mounted (slurmd will not start
        # without them); a fresh sysfs has an empty folder there.
        if mountpoint -q /sys/fs/cgroup; then
          mount --rbind /sys/fs/cgroup "$1/sys/fs/cgroup"
          mounted+=("$1/sys/fs/cgroup")
        fi
        continue ;;
      *) mount --bind "/$m" "$1/$m" ;;
    esac
    mounted+=("$1/$m")
  done
  cp /etc/resolv.conf "$1/etc/resolv.conf"
}
in_root() {
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@" </dev/null
}

status=0
if [ -z "$packages_only" ]; then
  bootstrap "$root"
  mount_system "$root"
  rm -rf "$root/home/check/vesk"
  mkdir -p "$root/home/check"
  git clone -q . "$root/home/check/vesk"

  start=$SECONDS
  in_root "$root" CI=true /bin/bash -c 'cd /home/check/vesk && ./test.sh' && status=0 || status=$?
  echo "fresh-machine check: ./test.sh exited $status after $((SECONDS - start)) s"
  clone=$root/home/check/vesk
else
  scripts/make-packages.sh >/dev/null
  clone=$repo
fi
# This version's package, by its name: a stray of another version beside it
# is never the one installed.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$clone/build/native/CMakeCache.txt")
deb=$clone/build/packages/vesk-render_${version}_$(dpkg --print-architecture).deb
if [ -z "$version" ] || [ ! -f "$deb" ]; then
  echo "fresh-machine check: no vesk-render package of version ${version:-?} to install (${deb#"$clone"/})" >&2
  exit 1
fi

# A user's machine: a minimal Debian 12 with man-db, from a pristine copy
# made once, so that nothing of an earlier check is left in it.
pristine=$root-pristine
clean=$root-user
bootstrap "$pristine"
# A run that was killed may have left its mounts: never delete through one.
{ findmnt -rn -o TARGET | grep -F "$clean/" || true; } | sort -r | xargs -r umount -l
rm -rf --one-file-system "$clean"
cp -a "$pristine" "$clean"
mount_system "$clean"
in_root "$clean" apt-get update -q >/dev/null
in_root "$clean" apt-get install -y -q man-db >/dev/null
cp "$deb" "$clean/tmp/"
name=$(basename "$deb")

install_check=0
in_root "$clean" /bin/bash -euc '
  list() { dpkg-query -W -f "\${Package}\n" | sort; }
  say() { echo "fresh-machine check: $*"; }
  list >/tmp/before
  cd /tmp && apt-get install -y -q "./'"$name"'" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
  pulled=$(comm -13 /tmp/before <(list))
  say "apt installed:" $pulled
  if grep -E -e "-dev$" <<<"$pulled"; then say "FAILED: a package of the build came with it"; exit 1; fi
  mkdir -p /tmp/render && cd /tmp/render
  vesk-render --version
  vesk-render --passes 2 --quiet
  [ "$(man -w vesk-render)" = /usr/share/man/man1/vesk-render.1.gz ] || { say "FAILED: man -w vesk-render"; exit 1; }
  apt-get purge -y -q --autoremove vesk-render >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
  left=$(comm -3 /tmp/before <(list))
  [ -z "$left" ] || { say "FAILED: the packages differ from those before: $left"; exit 1; }
  for f in /usr/bin/vesk-render /usr/share/man/man1/vesk-render.1.gz /usr/share/doc/vesk-render; do
    [ ! -e "$f" ] || { say "FAILED: $f is left"; exit 1; }
  done
  say "removed, nothing of it left"
' || install_check=1
if [ $install_check -eq 0 ]; then
  python3 tests/packages/picture_hash.py "$clean/tmp/render/vesk.png" 2 >/dev/null || install_check=1
fi
if [ $install_check -eq 0 ]; then
  echo "fresh-machine check: $name installs, renders the known picture of two passes, has its manual page and leaves nothing when removed"
else
  echo "fresh-machine check: FAILED: $name in a clean Debian 12" >&2
  [ $status -ne 0 ] || status=1
fi
exit $status
