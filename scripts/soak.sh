#!/usr/bin/env bash
# The console soak: the real console, headless, in continuous mode against the simulator with tags
# coming and going, polling every millisecond. Prints memory and the longest wait for a report
# every SAMPLE seconds, then the totals (see tests/reliability/soak.cpp).
#
#   scripts/soak.sh [SECONDS] [BUILD_DIR] [SAMPLE]       default: 1800 s, build, every 30 s
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

seconds="${1:-1800}"
build="${2:-build}"
sample="${3:-30}"

if [ ! -x "$build/bin/kt904r-soak" ]; then
  cmake_configure "$build"
  cmake_build "$build" kt904r-soak
fi
echo "# $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(uname -sr)"
QT_QPA_PLATFORM=offscreen "$build/bin/kt904r-soak" --seconds "$seconds" --sample "$sample"
