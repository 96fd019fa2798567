#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache clang-format
  qtbase5-dev qtbase5-dev-tools libqt5sql5 libqt5svg5-dev qttranslations5-l10n qttools5-dev-tools
  libsqlcipher-dev sqlcipher sqlite3
  libcurl4-openssl-dev
  libssl-dev openssl
  adb
  xvfb xauth x11-utils openbox imagemagick xdotool
  python3 iproute2
  python3-pyftpdlib
  nginx
  fonts-noto-cjk
  clang libclang-rt-14-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
