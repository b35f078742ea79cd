# What the scripts share; sourced from the top of the tree, never run: building, an X server,
# the simulator, where the window's controls are, and clean-up at exit.

# cmake_configure DIR [CMAKE_OPTION...]: configures a build directory, quietly.
cmake_configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
}

# cmake_build DIR [TARGET...]: builds those targets (all when none) on every core, quietly; a failure
# shows the end of its log.
cmake_build() {
  local dir=$1 log
  shift
  log=$(mktemp)
  if ! cmake --build "$dir" -j"$(nproc)" ${1:+--target "$@"} >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

# Everything started with `started PID` is stopped at exit, the last first (SIGTERM, and SIGKILL
# after five seconds), and the work directory $work goes.
work=$(mktemp -d)
pids=()
started() { pids+=("$1"); }
stop_all() {
  local i p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    kill -TERM "$p" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_all EXIT

# start_xvfb [NUMBER [SCREEN]]: an X server on display :NUMBER, or on a free one when NUMBER is
# empty (then it waits for the server, and fails when it does not come); SCREEN is 1024x600x24
# unless given. The display becomes DISPLAY.
start_xvfb() {
  local screen=${2:-1024x600x24}
  if [ -n "${1:-}" ]; then
    export DISPLAY=:$1
    Xvfb "$DISPLAY" -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
    started $!
    return 0
  fi
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>/dev/null &
  started $!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || return 1
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
}

# start_sim BIN [OPTION...]: the simulator BIN with those options; its stdin is the FIFO held on
# fd 3 (`echo COMMAND >&3`), its stdout $work/sim.out, its stderr $work/sim.log. Sets $device to
# the line it serves.
start_sim() {
  local bin=$1
  shift
  mkfifo "$work/sim-in"
  "$bin" "$@" <"$work/sim-in" >"$work/sim.out" 2>"$work/sim.log" &
  started $!
  exec 3>"$work/sim-in"
  for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
  device=$(head -n 1 "$work/sim.out")
}

# control_centre NAME / control_box NAME: where a control of the console's window is, from the
# form's design (tests/console/form_geometry.cpp, built in $build): "x y" / "x y width height".
control_centre() { "${build:-build}/bin/form_geometry" centre "$1" 2>/dev/null; }
control_box() { "${build:-build}/bin/form_geometry" box "$1" 2>/dev/null; }
