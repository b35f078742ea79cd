#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, where missing, and says what it
# installs. A package of another architecture (wine32:i386) adds that architecture first.
# Usage: scripts/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(cmake make g++ pkg-config qt6-base-dev libcli11-dev nlohmann-json3-dev libmosquitto-dev mosquitto mosquitto-clients openssl fonts-ipafont-mincho fonts-dejavu-core
  python3 python3-build python3-setuptools python3-wheel python3-venv python3-pytest mypy "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
for p in "${missing[@]}"; do
  case $p in
  *:*)
    arch=${p##*:}
    if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      echo "Adding the package architecture $arch (for $p)"
      dpkg --add-architecture "$arch"
    fi
    ;;
  esac
done
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another apt run (an unattended upgrade, a second script) may hold the lock: wait for it.
lock=(-o DPkg::Lock::Timeout=900)
apt-get "${lock[@]}" update -qq
apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
