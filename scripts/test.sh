#!/usr/bin/env bash
# Installs what is missing, builds every program and test, and runs the tests; the last line
# says how many passed and failed in all. A failing run does not stop the ones after it.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${JOBS:-$(nproc)}"
passed=0
failed=0
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

# Runs the tests of a build directory, with any VAR=value settings after it, and adds its counts.
run_ctest() {
  local dir="$1" status=0
  shift
  env QT_QPA_PLATFORM=offscreen "$@" ctest --test-dir "$dir" --output-on-failure -j"$jobs" 2>&1 | tee "$out" || status=$?
  local summary
  summary="$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$out" | tail -1)"
  if [ -n "$summary" ]; then
    set -- $summary
    failed=$((failed + $1))
    passed=$((passed + $2 - $1))
  elif [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
  fi
}

scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$jobs"
run_ctest build

# The Debian packages of that build: lintian, then installed into a clean Debian 12 root
# (skipped, saying so, without access to Debian's archive).
status=0
scripts/check-packages.sh build 2>&1 | tee "$out" || status=$?
if [ "$status" -ne 0 ]; then
  failed=$((failed + 1))
elif ! grep -q '^SKIPPED' "$out"; then
  passed=$((passed + 1))
fi

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the Qt tests too,
# leaks included: offscreen it runs clean, without suppressions. Xvfb for the one run on a real
# X server, which suppresses the desktop D-Bus library's own leak (scripts/lsan-desktop.supp).
scripts/install-deps.sh xvfb
cmake -S . -B build-asan -DKT904R_SANITIZE=ON
cmake --build build-asan -j"$jobs"
run_ctest build-asan \
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The fuzz targets, built with clang, each run for a short time from its corpus: a regression
# in the frame codec or any operation's reply handling shows here.
scripts/install-deps.sh clang-14 libclang-rt-14-dev
cmake -S . -B build-fuzz -DKT904R_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build-fuzz -j"$jobs" --target kt904r_fuzz
status=0
tests/fuzz/run.sh build-fuzz 25 2>&1 | tee "$out" || status=$?
# One row a target after the table's header: ok passed, FOUND failed, stopped (cut short by
# another's finding) neither.
ok="$(awk 'header && $2 == "ok" { n++ } /^target +result +executions/ { header = 1 } END { print n + 0 }' "$out")"
found="$(awk 'header && $2 == "FOUND" { n++ } /^target +result +executions/ { header = 1 } END { print n + 0 }' "$out")"
passed=$((passed + ok))
failed=$((failed + found))
if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
