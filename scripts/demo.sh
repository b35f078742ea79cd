#!/usr/bin/env bash
# Installs what is missing, builds, and runs the console against the reader
# simulator. The simulator's prompt stays in this terminal: put tags in and take
# them out while watching the window. Closing the window stops the simulator;
# Ctrl-C closes both. With --sanitize, the AddressSanitizer build (build-asan) instead.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

build=build
options=()
if [ "${1:-}" = --sanitize ]; then
  build=build-asan
  options=(-DKT904R_SANITIZE=ON)
  # A desktop's D-Bus library leaks a little of its own; lsan-desktop.supp says why.
  export ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-desktop.supp"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "kt904r-demo needs a graphical display (DISPLAY is not set); run it from a desktop session." >&2
  exit 1
fi

scripts/install-deps.sh
cmake_configure "$build" "${options[@]}"
cmake_build "$build"
trap 'exit 130' INT TERM

# The simulator reads this terminal; its first line is the device it serves.
mkfifo "$work/sim-out"
if [ -t 0 ]; then sim_in=/dev/tty; else sim_in=/dev/null; fi
"$build"/bin/kt904r-sim <"$sim_in" >"$work/sim-out" &
started $!
exec 3<"$work/sim-out"
read -r device <&3
cat <&3 &
echo "Reader simulator on $device; type 'help' here for its commands."

ORVELINK_COM1="$device" "$build"/bin/kt904r-demo &
started $!
wait $! || true
