#!/usr/bin/env bash
# Installs what is missing, builds, and runs the console against the reader
# simulator. The simulator's prompt stays in this terminal: put tags in and take
# them out while watching the window. Closing the window stops the simulator;
# Ctrl-C closes both. With --sanitize, the AddressSanitizer build (build-asan) instead.
set -euo pipefail
cd "$(dirname "$0")/.."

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
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

work=$(mktemp -d)
sim_pid="" demo_pid=""
cleanup() {
  [ -n "$demo_pid" ] && kill -TERM "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The simulator reads this terminal; its first line is the device it serves.
mkfifo "$work/sim-out"
if [ -t 0 ]; then sim_in=/dev/tty; else sim_in=/dev/null; fi
"$build"/bin/kt904r-sim <"$sim_in" >"$work/sim-out" &
sim_pid=$!
exec 3<"$work/sim-out"
read -r device <&3
cat <&3 &
echo "Reader simulator on $device; type 'help' here for its commands."

ORVELINK_COM1="$device" "$build"/bin/kt904r-demo &
demo_pid=$!
wait "$demo_pid" || true
demo_pid=""
