#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo server need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libboost1.81-dev libboost-url1.81-dev
  libsoci-dev libsqlite3-dev libpq-dev postgresql
  nettle-dev libjpeg-dev libpng-dev zlib1g-dev libvmime-dev libcurl4-openssl-dev
  libcairo2-dev libpango1.0-dev fonts-liberation poppler-utils
  python3-aiosmtpd curl chromium sqlite3
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
