#!/usr/bin/env bash
# Installs the Debian packages Vesk's build, run and tests need, once: a
# second call finds nothing missing and returns at once. Uses sudo when not
# run as root; where sudo cannot be used (no sudo rights, or no terminal to
# ask for the password on, as from a desktop launcher; or no sudo at all, as
# on a minimal Debian), prints the one command an administrator (or root,
# through su) should run and exits 1.
# Usage: scripts/setup-deps.sh [run|test]   (default: test)
set -euo pipefail

purpose=${1:-test}

# Native build, vesk-render, unit tests and benchmarks.
packages=(build-essential cmake ninja-build pkg-config libpng-dev googletest libgtest-dev
          libbenchmark-dev valgrind python3)
# vesk-render's parallel mode (Random123's Philox, header-only), its OpenEXR files and the
# convergence plot's script.
packages+=(librandom123-dev libopenexr-dev python3-matplotlib)
# Vesk.exe: the cross compiler, Wine, the dialog font and a locale for Japanese
# text; xdpyinfo, to tell whether the display answers before Wine is started.
packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
           fonts-wine fonts-ipafont-gothic locales x11-utils)
# The packages: dpkg-shlibdeps finds the Debian package's Depends, on the
# files CPack tells by file(1) to be programs.
packages+=(dpkg-dev file)
if [ "$purpose" = test ]; then
  # A virtual display with a window manager, driven from outside.
  packages+=(xvfb openbox xdotool wmctrl imagemagick procps)
  # A rename held back, so that a signal lands between vesk-render's renames.
  packages+=(strace)
  # The packages as a user takes them: the zip unpacked, the manual page read.
  packages+=(unzip man-db)
  # A Slurm cluster of three nodes on this machine, each in a network namespace.
  packages+=(slurm-wlm munge iproute2)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
locale_missing=
locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' || locale_missing=1

[ ${#missing[@]} -eq 0 ] && [ -z "$locale_missing" ] && exit 0

# The one command that does what this script would, for an administrator:
# the package lists brought up to date, the install, the locale.
admin_steps=()
[ ${#missing[@]} -gt 0 ] && admin_steps+=("apt-get update" "apt-get install -y ${missing[*]}")
[ -n "$locale_missing" ] && admin_steps+=("echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen" "locale-gen")
admin_command=$(printf ' && %s' "${admin_steps[@]}")
admin_command=${admin_command# && }

# Root, or sudo that works here: without a password, or with one asked on
# this terminal (sudo -v asks once, and fails for a user without sudo rights).
sudo=
if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
  if ! command -v sudo >/dev/null ||
     ! { sudo -n true 2>/dev/null || { [ -t 0 ] && [ -t 2 ] && sudo -v -p "vesk: installing needs root; [sudo] password for %u: "; }; }; then
    if command -v sudo >/dev/null; then
      echo "vesk: cannot install what is missing without an administrator (sudo cannot be used here);" \
           "ask one to run this one command, then try again:" >&2
      echo "  sudo sh -c \"$admin_command\"" >&2
    else
      # A minimal Debian has no sudo: root's password, through su.
      echo "vesk: cannot install what is missing without root (there is no sudo here);" \
           "run this one command (root's password), or ask an administrator to, then try again:" >&2
      echo "  su -c \"$admin_command\"" >&2
    fi
    exit 1
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "vesk: installing ${#missing[@]} Debian packages (on a fresh Debian 12 about 600 MB to download and 2.9 GB" \
       "installed, 3.1 GB with the test set; a few minutes): ${missing[*]}" >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

# The Japanese locale for Wine's code page 932 (the program's texts are CP932).
if [ -n "$locale_missing" ]; then
  echo "vesk: generating the locale ja_JP.UTF-8" >&2
  $sudo sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi
