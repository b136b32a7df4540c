#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail
PACKAGES=(
  g++ cmake make pkg-config libgtest-dev libgmock-dev
  libx11-dev libgl-dev libglu1-mesa-dev libgl1-mesa-dri libglx-mesa0
  zlib1g-dev libpng-dev libminizip-dev libsodium-dev
  xvfb xauth xdotool imagemagick x11-utils mesa-utils
  nginx python3 curl zip unzip
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends --no-upgrade "${missing[@]}"
fi
