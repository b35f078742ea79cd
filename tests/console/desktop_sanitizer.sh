#!/usr/bin/env bash
# The sanitizer build of the console on a real X server (Xvfb), as scripts/demo.sh --sanitize runs
# it: started against the simulator, closed by SIGTERM as a desktop session would, it exits 0,
# leak checking on and only the desktop's own D-Bus leak suppressed.
#   desktop_sanitizer.sh BIN_DIR SUPPRESSIONS
set -euo pipefail
bin="$1"
suppressions="$2"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

"$bin/kt904r-sim" </dev/null >"$work/sim.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done

status=0
QT_QPA_PLATFORM=xcb ORVELINK_COM1="$(head -n 1 "$work/sim.out")" \
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 LSAN_OPTIONS="suppressions=$suppressions" \
  "$bin/kt904r-demo" >"$work/demo.out" 2>&1 &
demo=$!
sleep 3
kill -TERM "$demo"
wait "$demo" || status=$?
if [ "$status" -ne 0 ]; then
  echo "kt904r-demo exited $status:" >&2
  grep -E 'ERROR|SUMMARY|leak|#[0-9]' "$work/demo.out" | head -30 >&2
  exit 1
fi
echo "the sanitizer console on Xvfb closed cleanly"
