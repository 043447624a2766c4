#!/usr/bin/env bash
# Installs everything the companion and its tests need on Debian 12, from a
# bare base system on. Safe to run again: apt skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO="sudo"; else
    echo "install-deps: run as root or install sudo" >&2; exit 1
  fi
fi

packages=(
  # build
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libasio-dev nlohmann-json3-dev
  libarchive-dev libcurl4-openssl-dev libssl-dev ca-certificates
  libgtest-dev libgmock-dev
  # run: the tray library is loaded at run time; the force kill uses these
  libayatana-appindicator3-1 psmisc lsof procps
  # tests: a real display, a session bus, the WebDriver of WebKitGTK,
  # Chromium for the page, and the tools the fixtures use
  xvfb xauth dbus dbus-bin webkit2gtk-driver chromium python3 python3-dbus python3-gi python3-yaml
  gir1.2-glib-2.0 libglib2.0-bin
  xdotool x11-utils imagemagick desktop-file-utils fonts-noto-color-emoji
  curl unzip zip p7zip-full xz-utils zstd openssl
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
