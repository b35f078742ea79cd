#!/usr/bin/env bash
# Takes the README's screenshot: the console under Xvfb against the simulator,
# after opening COM1 and reading block 00. Usage: scripts/screenshot.sh [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}

scripts/install-deps.sh xvfb imagemagick xdotool
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

export DISPLAY=:${XVFB_DISPLAY:-97}
Xvfb "$DISPLAY" -screen 0 1024x600x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
build/bin/kt904r-sim </dev/null >"$work/sim.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
device=$(head -n 1 "$work/sim.out")

ORVELINK_COM1="$device" build/bin/kt904r-demo 2>/dev/null &
pids+=($!)
window=$(xdotool search --sync --name "KT-904R Demo")
sleep 0.5
# The centres of Open and Read Block, from the form's design.
xdotool mousemove --window "$window" 123 83 click 1
sleep 0.3
xdotool mousemove --window "$window" 122 382 click 1
xdotool mousemove --window "$window" 600 420
sleep 0.5
import -window "$window" "$out"
echo "$out"
