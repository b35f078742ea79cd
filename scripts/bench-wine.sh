#!/usr/bin/env bash
# A block read's round trip through the library against the Linux simulator: the Linux
# library, then the same program built for Windows under Wine, in turns, in one run.
# Figures only. Usage: scripts/bench-wine.sh [samples per turn] [turns]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
samples=${1:-500}
turns=${2:-3}

cmake_configure build
cmake_build build bench_block_read kt904r-sim
cmake_configure build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DKT904R_HOST_SIM="$PWD/build/bin/kt904r-sim" 2>/dev/null
cmake_build build-win64 bench_block_read

echo "# machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(wine --version)"
for turn in $(seq "$turns"); do
  build/bin/bench_block_read --samples "$samples" --label "linux  (turn $turn)"
  tests/windows/wine.sh "$PWD/build-win64/wine" build-win64/bin/bench_block_read.exe \
    --samples "$samples" --label "wine64 (turn $turn)" | tr -d '\r'
done
