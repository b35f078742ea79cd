#!/usr/bin/env bash
# Installs what is missing, builds every program and test, and runs the tests; the last line
# says how many passed and failed in all. A failing build or run does not stop the ones after
# it: a build that fails counts as one failed test, and the tests it would have run do not run.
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
  env "$@" ctest --test-dir "$dir" --output-on-failure -j"$jobs" 2>&1 | tee "$out" || status=$?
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

# Runs a check that counts as one test: passed, failed, or neither when it says it skipped.
run_one() {
  local status=0
  "$@" 2>&1 | tee "$out" || status=$?
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
  elif ! grep -qE '^(SKIPPED|[A-Za-z0-9_-]+: SKIP):' "$out"; then
    passed=$((passed + 1))
  fi
}

# Builds a directory: configure with the given options, then build (the targets after --, if
# any). A failure counts as one failed test and returns non-zero, so its tests are skipped.
build() {
  local dir="$1" targets=()
  shift
  local options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && { shift; targets=(--target "$@"); }
  if cmake -S . -B "$dir" "${options[@]}" && cmake --build "$dir" -j"$jobs" "${targets[@]}"; then
    return 0
  fi
  echo "BUILD FAILED: $dir" >&2
  failed=$((failed + 1))
  return 1
}

# Everything the runs below need, installed before anything runs (saying what it installs):
# the Linux build's, the package check's, the sanitizers' and fuzzers' clang, the Windows
# cross-compilers, Wine (its 32-bit half adds the i386 architecture), NSIS, an X server, QEMU.
# The scripts called below ask for theirs again, as they do when run alone; then it is there.
scripts/install-deps.sh bindfs xvfb xdotool unzip imagemagick dpkg-dev file lintian debootstrap appstream \
  clang-14 libclang-rt-14-dev g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
  wine wine64 wine32:i386 socat clang lld llvm nsis groff-base qemu-system-x86 busybox-static python3 \
  libmosquitto-dev mosquitto mosquitto-clients openssl

build build && run_ctest build QT_QPA_PLATFORM=offscreen

# The Debian packages of that build: lintian, then installed into a clean Debian 12 root
# (skipped, saying so, without root or access to Debian's archive). One test.
run_one scripts/check-packages.sh build

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the Qt tests too,
# leaks included: offscreen it runs clean, without suppressions. Xvfb for the one run on a real
# X server, which suppresses the desktop D-Bus library's own leak (scripts/lsan-desktop.supp).
build build-asan -DKT904R_SANITIZE=ON && run_ctest build-asan QT_QPA_PLATFORM=offscreen \
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# The fuzz targets, built with clang, each run for a short time from its corpus: a regression
# in the frame codec or any operation's reply handling shows here.
if build build-fuzz -DKT904R_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -- kt904r_fuzz; then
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
fi

# ---- Windows: orvelink.dll, kt904r-sim.exe and the library's tests, cross-built with mingw-w64
# for x86_64 and i686; the line tests run under Wine (wine64, wine32) against the Linux simulator.
for arch in 64:x86_64 32:i686; do
  dir=build-win${arch%%:*}
  build "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-${arch#*:}.cmake" \
    -DKT904R_HOST_SIM="$PWD/build/bin/kt904r-sim" && run_ctest "$dir"
done

# ---- The console as a Windows program: a static Qt for Windows, built once into
# /var/cache/kt904r (21 minutes on 2 cores, measured; reused while its inputs stay the same),
# kt904r-demo.exe against it, driven under Wine and Xvfb against the simulator. One test.
run_one scripts/windows.sh build-win64-qt/screenshot-windows.png

# ---- The Windows packages: cpack's installer and zip of that build, with the i686 library
# under x86/; the installer run silently under Wine, the installed console and a host program
# run against the simulator, the silent uninstall leaving nothing. One test.
build build-win64-qt -DKT904R_WIN32_BUILD="$PWD/build-win32" &&
  run_one tests/windows/installer.sh build-win64-qt build/bin/kt904r-sim

# ---- Real tty drivers (QEMU) ----
# The library on a 16550A UART (8250) and an FTDI USB adapter (ftdi_sio) in a virtual machine
# booting Debian's kernel (tests/vm/): under a minute; skipped, saying so, where QEMU cannot run.
# One test.
run_one tests/vm/run.sh build

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
