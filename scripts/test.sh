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

# ---- Real tty drivers (QEMU) ----
# The library on a 16550A UART (8250) and an FTDI USB adapter (ftdi_sio) in a virtual machine
# booting Debian's kernel (tests/vm/): under a minute; skipped, saying so, where QEMU cannot run.
tests/vm/run.sh build
