#!/usr/bin/env bash
# The library on real tty drivers in a QEMU guest (tests/vm/rig.py does the work).
# Installs what it needs where missing; skips only where QEMU cannot be had at all.
# Usage: tests/vm/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
packages=(qemu-system-x86 busybox-static python3)

if [ "$(id -u)" -eq 0 ]; then
  scripts/install-deps.sh "${packages[@]}"
  cache=/var/cache/kt904r/vm
else
  if ! scripts/install-deps.sh "${packages[@]}" 2>/dev/null; then
    echo "vm: SKIP: QEMU cannot run here: ${packages[*]} are not all installed and this user cannot install them"
    exit 0
  fi
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/kt904r/vm
fi
if ! qemu-system-x86_64 -version >/dev/null 2>&1; then
  echo "vm: SKIP: QEMU cannot run here: qemu-system-x86_64 does not start"
  exit 0
fi
exec python3 tests/vm/rig.py "$build" --cache "$cache"
