#!/usr/bin/env bash
# A block read's round trip against the Linux simulator: the Linux library, then the same
# program built for Windows under Wine through orvelink.dll, and the bare Win32 client
# (bench_block_read --bare) under the same Wine, in turns, in one run; each turn ends with the
# DLL's median over the bare client's (goal at most 1.2x).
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

median() { sed -n 's/.* median *\([0-9.]*\) .*/\1/p'; }
wine_run() { tests/windows/wine.sh "$PWD/build-win64/wine" build-win64/bin/bench_block_read.exe "$@" | tr -d '\r'; }
echo "# machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(wine --version)"
for turn in $(seq "$turns"); do
  build/bin/bench_block_read --samples "$samples" --label "linux  (turn $turn)"
  dll=$(wine_run --samples "$samples" --label "wine64 dll  (turn $turn)")
  bare=$(wine_run --bare --samples "$samples" --label "wine64 bare (turn $turn)")
  printf '%s\n%s\n' "$dll" "$bare"
  awk -v d="$(median <<<"$dll")" -v b="$(median <<<"$bare")" -v t="$turn" \
    'BEGIN { printf "turn %d: dll / bare client %.2fx (goal at most 1.2x)\n", t, d / b }'
done
