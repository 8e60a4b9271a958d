#!/usr/bin/env bash
# Installs every package needed to build, run and test Quorvane desktop on Debian 12.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libssl-dev libsodium-dev
  libzstd-dev nlohmann-json3-dev libcpp-httplib-dev libfmt-dev
  # tests
  googletest libgtest-dev libgmock-dev xvfb xauth dbus dbus-x11 openbox xdotool imagemagick
  zstd openssl curl procps unzip x11-utils x11-xserver-utils
  # a window test runs once more under its memory checker
  valgrind
  # desktop integration: the install step's caches, the validators and the MIME database the
  # install tests check, and the desktop settings schema the theme reads
  desktop-file-utils appstream shared-mime-info xdg-utils libglib2.0-bin gtk-update-icon-cache
  gsettings-desktop-schemas
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo_cmd=(sudo); else
    echo "install-deps: run as root or install sudo" >&2; exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
