#!/usr/bin/env bash
# Installs what is missing, builds every program and test, and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j"$(nproc)"

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the Qt tests too,
# leaks included: offscreen it runs clean, without suppressions. Xvfb for the one run on a real
# X server, which suppresses the desktop D-Bus library's own leak (scripts/lsan-desktop.supp).
scripts/install-deps.sh xvfb
cmake -S . -B build-asan -DKT904R_SANITIZE=ON
cmake --build build-asan -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

# The fuzz targets, built with clang, each run for a short time from its corpus: a regression
# in the frame codec or any operation's reply handling shows here.
scripts/install-deps.sh clang-14 libclang-rt-14-dev
cmake -S . -B build-fuzz -DKT904R_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
cmake --build build-fuzz -j"$(nproc)" --target kt904r_fuzz
tests/fuzz/run.sh build-fuzz 25

# ---- Windows: orvelink.dll, kt904r-sim.exe and the library's tests, cross-built with mingw-w64
# for x86_64 and i686; the line tests run under Wine (wine64, wine32) against the Linux simulator.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  [ "$(id -u)" -eq 0 ] && dpkg --add-architecture i386
fi
scripts/install-deps.sh g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386 socat
for arch in 64:x86_64 32:i686; do
  dir=build-win${arch%%:*}
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-${arch#*:}.cmake" \
    -DKT904R_HOST_SIM="$PWD/build/bin/kt904r-sim"
  cmake --build "$dir" -j"$(nproc)"
  ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
done

# ---- The console as a Windows program: a static Qt for Windows, built once into
# /var/cache/kt904r (21 minutes on 2 cores, measured; reused while its inputs stay the same),
# kt904r-demo.exe against it, driven under Wine and Xvfb against the simulator.
scripts/windows.sh build-win64-qt/screenshot-windows.png

# ---- Real tty drivers (QEMU) ----
# The library on a 16550A UART (8250) and an FTDI USB adapter (ftdi_sio) in a virtual machine
# booting Debian's kernel (tests/vm/): under a minute; skipped, saying so, where QEMU cannot run.
tests/vm/run.sh build
