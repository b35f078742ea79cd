#!/usr/bin/env bash
# The console as a Windows program: builds a static Qt for Windows once (cached outside the
# tree while its inputs stay the same), kt904r-demo.exe against it, and runs it under Wine
# with the Linux simulator on COM1, driven as an operator would; leaves
# docs/screenshot-windows.png. Usage: scripts/windows.sh [qt]   (qt: only build the Qt)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KT904R_QT_JOBS:-$(( $(nproc) < 10 ? $(nproc) : 10 ))}

scripts/install-deps.sh g++-mingw-w64-x86-64-posix dpkg-dev

# Debian's own qt6-base source: the version of the host Qt, whose tools (moc, rcc, uic) the
# cross-build uses.
qt_options=(-release -static -xplatform win32-g++ -qt-host-path /usr -nomake examples -nomake tests
  -no-opengl -no-dbus -no-feature-sql -no-feature-network -no-feature-printsupport
  -no-feature-tabletevent -no-feature-direct2d -no-feature-directwrite3)
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev)
compiler=$(x86_64-w64-mingw32-g++-posix --version | head -n 1)
key=$( (echo "$host_qt" "$compiler" "${qt_options[*]}"; cat cmake/mingw-w64.cmake cmake/mingw-w64-x86_64.cmake) \
  | sha256sum | cut -c1-16)
cache=${KT904R_CACHE:-/var/cache/kt904r}
qt=$cache/qt-win64-$key

build_qt() {
  [ -x "$qt/bin/qt-cmake" ] && return
  echo "Building a static Qt for Windows into $qt (once; about 25 minutes on 2 cores)"
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/kt904r-deb-src.sources
    apt-get update -qq
  fi
  local work
  rm -rf "$cache"/qt-src.* "$qt.partial"
  work=$(mktemp -d "$cache/qt-src.XXXXXX")
  (cd "$work" && apt-get source -qq "qt6-base=$host_qt" >/dev/null)
  local src
  src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
  mkdir "$work/build"
  (cd "$work/build" && "$src/configure" -prefix "$qt.partial" "${qt_options[@]}" \
    -- -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" >"$work/configure.log" 2>&1) \
    || { tail -n 40 "$work/configure.log"; exit 1; }
  cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }
  cmake --install "$work/build" >/dev/null
  mv "$qt.partial" "$qt"
  rm -rf "$work"
}

mkdir -p "$cache"
build_qt
[ "${1:-}" = qt ] && { echo "$qt"; exit 0; }
