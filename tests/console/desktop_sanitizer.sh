#!/usr/bin/env bash
# The sanitizer build of the console on a real X server (Xvfb), as scripts/demo.sh --sanitize runs
# it: started against the simulator, closed by SIGTERM as a desktop session would, it exits 0,
# leak checking on and only the desktop's own D-Bus leak suppressed.
#   desktop_sanitizer.sh BIN_DIR SUPPRESSIONS
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
bin="$1"
suppressions="$2"

start_xvfb "" 1024x768x24 || { echo "Xvfb did not start" >&2; exit 1; }
start_sim "$bin/kt904r-sim"

status=0
QT_QPA_PLATFORM=xcb ORVELINK_COM1="$device" \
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
