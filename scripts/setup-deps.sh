#!/usr/bin/env bash
# Installs the Debian packages Vesk's build, run and tests need, once: a
# second call finds nothing missing and returns at once. Uses sudo when not
# run as root. Usage: scripts/setup-deps.sh [run|test]   (default: test)
set -euo pipefail

purpose=${1:-test}

# Native build, vesk-render, unit tests and benchmarks.
packages=(build-essential cmake ninja-build pkg-config libpng-dev googletest libgtest-dev
          libbenchmark-dev valgrind python3)
# vesk-render's parallel mode (Random123's Philox, header-only) and the
# convergence plot's script.
packages+=(librandom123-dev python3-matplotlib)
# Vesk.exe: the cross compiler, Wine, the dialog font and a locale for Japanese text.
packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
           fonts-wine fonts-ipafont-gothic locales)
if [ "$purpose" = test ]; then
  # A virtual display with a window manager, driven from outside.
  packages+=(xvfb openbox xdotool x11-utils wmctrl imagemagick procps)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
  echo "vesk: installing ${missing[*]}" >&2
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Japanese locale for Wine's code page 932 (the program's texts are CP932).
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  as_root sed -i 's/^# *\(ja_JP.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
fi
