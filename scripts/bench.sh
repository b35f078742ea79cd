#!/usr/bin/env bash
# Builds the benchmarks and runs them all with the durations of docs/performance.md, after a
# line about the machine. Figures only: nothing here passes or fails on a time.
# Usage: scripts/bench.sh [--quick]      (--quick: a few seconds each, to see that they run)
# BUILD_DIR chooses the build directory (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# The peers and the X server the figures are held against: pyserial for the scripted peer, Xvfb
# for start-up on a real display server. Without them those rows are left out.
scripts/install-deps.sh python3-serial xvfb || echo "# without python3-serial or xvfb: their rows are left out" >&2

build=${BUILD_DIR:-build}
quick=0
[ "${1:-}" = "--quick" ] && quick=1

cmake_configure "$build"
cmake_build "$build" bench_roundtrip bench_commread bench_idle bench_continuous bench_startup bench_dump bench_conform bench_station bench_fleet \
  bench_loop_handle kt904r-sim orvelink
bin="$build/bin"
# The Python package from the source, on the build's library and simulator, as its tests run it.
python_bench() {
  run env ORVELINK_LIBRARY="$build/lib/liborvelink.so.1" KT904R_SIM="$bin/kt904r-sim" PYTHONPATH=python \
    /usr/bin/python3 bench/bench_python.py --c-side "$build/lib/bench_loop_handle.so" "$@"
}

# Qt wants a runtime directory and warns on every start without one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi
export QT_QPA_PLATFORM=offscreen

echo "# machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), kernel $(uname -r)"
echo "# load average: $(cut -d' ' -f1-3 /proc/loadavg); commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown); $(date -u '+%Y-%m-%d %H:%M UTC')"

run() {
  echo
  echo "\$ $*"
  "$@"
}

if [ "$quick" = 1 ]; then
  run "$bin/bench_roundtrip" --samples 200 --paced-samples 5 --repeats 2 --loops 100 --loop-runs 2
  run "$bin/bench_commread" --calls 10000 --seconds 2
  run "$bin/bench_idle" --seconds 3 --settle 1
  run "$bin/bench_continuous" --seconds 4 --phases 2 --cpu-seconds 1
  run "$bin/bench_startup" --runs 5
  run "$bin/bench_dump" --dumps 2 --watch-seconds 3 --idle-seconds 3
  run "$bin/bench_conform" --runs 1
  run "$bin/bench_station" --cycles 2 --commands 2000
  run "$bin/bench_fleet" --cycles 2 --seconds 2
  python_bench --reads 200 --repeats 2 --cycles 3 --thread-cycles 2
  exit 0
fi

run "$bin/bench_roundtrip" --samples 2000 --paced-samples 60 --repeats 5 --loops 1000 --loop-runs 10
run "$bin/bench_commread" --calls 200000 --seconds 60
run "$bin/bench_idle" --seconds 60 --settle 2
run "$bin/bench_continuous" --seconds 30 --phases 20 --cpu-seconds 10
run "$bin/bench_continuous" --seconds 30 --phases 20 --cpu-seconds 10 --pace
run "$bin/bench_continuous" --seconds 60 --phases 40 --cpu-seconds 0 --rates 5 --shift-timer
run "$bin/bench_continuous" --seconds 60 --phases 40 --cpu-seconds 0 --rates 5 --shift-timer --pace
run "$bin/bench_startup" --runs 40
run "$bin/bench_dump" --dumps 30 --watch-seconds 60 --idle-seconds 30
run "$bin/bench_conform" --runs 5
run "$bin/bench_station" --cycles 30 --commands 100000
run "$bin/bench_fleet" --cycles 30 --seconds 10 --repeats 5
python_bench --reads 2000 --repeats 10 --cycles 30 --thread-cycles 10

# The same start-up on an X server, when Xvfb is there to be one.
if command -v Xvfb >/dev/null; then
  if start_xvfb "" 1280x1024x24; then
    run "$bin/bench_startup" --runs 40 --platform xcb
  else
    echo "Xvfb did not start; no xcb start-up figures" >&2
  fi
fi
