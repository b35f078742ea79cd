#!/usr/bin/env bash
# Takes the README's screenshot: the console under Xvfb against the simulator,
# after opening COM1 and reading block 00. Usage: scripts/screenshot.sh [out.png]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
out=${1:-docs/screenshot.png}

scripts/install-deps.sh xvfb imagemagick xdotool
build=build
cmake_configure "$build"
cmake_build "$build"

start_xvfb "${XVFB_DISPLAY:-97}"
start_sim "$build/bin/kt904r-sim"

ORVELINK_COM1="$device" "$build/bin/kt904r-demo" 2>/dev/null &
started $!
window=$(xdotool search --sync --name "KT-904R Demo")
sleep 0.5
xdotool mousemove --window "$window" $(control_centre BitBtn1) click 1 # Open
sleep 0.3
xdotool mousemove --window "$window" $(control_centre BitBtn5) click 1 # Read Block
xdotool mousemove --window "$window" 600 420
sleep 0.5
import -window "$window" "$out"
echo "$out"
