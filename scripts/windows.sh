#!/usr/bin/env bash
# The console as a Windows program: builds a static Qt for Windows once (cached outside the
# tree while its inputs stay the same), kt904r-demo.exe against it, and runs it under Wine
# with the Linux simulator on COM1, driven as an operator would; leaves its screenshot.
# Usage: scripts/windows.sh [OUT.png]   (default docs/screenshot-windows.png)
#        scripts/windows.sh qt          (only build the Qt, and print where it is)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$PWD
jobs=${KT904R_QT_JOBS:-$(( $(nproc) < 10 ? $(nproc) : 10 ))}

scripts/install-deps.sh g++-mingw-w64-x86-64-posix dpkg-dev llvm groff-base

# Debian's own qt6-base source: the version of the host Qt, whose tools (moc, rcc, uic) the
# cross-build uses. Relocatable: a static Qt then embeds no install prefix (the console finds
# its Qt beside itself, and needs none: the platform plugin is linked in).
qt_options=(-release -static -xplatform win32-g++ -qt-host-path /usr -nomake examples -nomake tests
  -no-opengl -no-dbus -no-feature-sql -no-feature-network -no-feature-printsupport
  -no-feature-tabletevent -no-feature-direct2d -no-feature-directwrite3 -feature-relocatable)
# Qt's C and C++ flags for its work directory WORK: __FILE__ in Qt's code (two of its widgets
# keep one) holds qt/... rather than a path of this machine.
qt_flags() { echo "-ffile-prefix-map=$1=qt"; }
host_qt=$(dpkg-query -W -f='${Version}' qt6-base-dev)
compiler=$(x86_64-w64-mingw32-g++-posix --version | head -n 1)
key=$( (echo "$host_qt" "$compiler" "${qt_options[*]}" "$(qt_flags WORK)"
  cat cmake/mingw-w64.cmake cmake/mingw-w64-x86_64.cmake) | sha256sum | cut -c1-16)
cache=${KT904R_CACHE:-/var/cache/kt904r}
qt=$cache/qt-win64-$key

build_qt() {
  [ -x "$qt/bin/qt-cmake" ] && return
  echo "Building a static Qt for Windows into $qt (once; 21 minutes on 2 cores, 5 on 15)"
  # apt-get source needs deb-src entries: the machine's own deb entries, as source.
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ -e /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >/etc/apt/sources.list.d/kt904r-deb-src.sources
    else
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/kt904r-deb-src.list
    fi
    apt-get update -qq
  fi
  # This key's own work directory and prefix; another key's build may be running beside it.
  local work=$cache/qt-src-$key
  rm -rf "$work" "$qt.partial"
  mkdir "$work"
  (cd "$work" && apt-get source -qq "qt6-base=$host_qt" >/dev/null)
  local src
  src=$(find "$work" -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
  mkdir "$work/build"
  (cd "$work/build" && "$src/configure" -prefix "$qt.partial" "${qt_options[@]}" \
    -- -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_C_FLAGS="$(qt_flags "$work")" -DCMAKE_CXX_FLAGS="$(qt_flags "$work")" \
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

scripts/install-deps.sh xvfb xdotool imagemagick wine wine64 fonts-ipafont-mincho
# The Linux simulator the console talks to, and the console for Windows, Qt inside.
build=build
cmake_configure "$build"
cmake_build "$build" kt904r-sim form_geometry
cmake_configure build-win64-qt -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr
cmake --build build-win64-qt -j"$(nproc)" --target kt904r-demo >"$cache/console-build.log" 2>&1 \
  || { tail -n 40 "$cache/console-build.log"; exit 1; }
echo "built build-win64-qt/bin/kt904r-demo.exe (with orvelink.dll beside it)"

# Under Wine on Xvfb, with the simulator on COM1, driven as an operator would.
wine_dir=$root/build-win64-qt/wine
start_xvfb "${XVFB_DISPLAY:-96}"
tests/windows/wine.sh "$wine_dir" cmd /c exit # the prefix and its port map
start_sim "$build/bin/kt904r-sim" --link "$wine_dir/ports/port1" --trace

tests/windows/wine.sh "$wine_dir" build-win64-qt/bin/kt904r-demo.exe >"$work/console.log" 2>&1 &
started $!
window=$(timeout 60 xdotool search --sync --onlyvisible --name "KT-904R Demo" | tail -n 1)
sleep 2

shot() { import -window "$window" "$work/$1.png"; }
# How many pixels of a region (x y w h, in the form's design) differ between two shots.
changed() {
  local crop="$4x$5+$2+$3"
  compare -metric AE "$work/$1.png[$crop]" "$work/$6.png[$crop]" null: 2>&1 | cut -d' ' -f1 || true
}
# Requests the simulator received: its trace shows each frame's text after the bytes, as
# |.LLSSSSPAYLOAD..| (length, sequence, payload).
seen() { grep -cE "rx .*\|\..{6}($1)" "$work/sim.log" || true; }
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 1; }
step() { # name, the control clicked, the control whose place must change, what the simulator must have got
  local name=$1 request=$4 before=0 x y rx ry rw rh
  read -r x y <<<"$(control_centre "$2")"
  read -r rx ry rw rh <<<"$(control_box "$3")"
  [ -n "$request" ] && before=$(seen "$request")
  shot "before-$name"
  click "$x" "$y"
  shot "after-$name"
  local diff
  diff=$(changed "before-$name" "$rx" "$ry" "$rw" "$rh" "after-$name")
  if [ "${diff%%.*}" -eq 0 ] || { [ -n "$request" ] && [ "$(seen "$request")" -le "$before" ]; }; then
    echo "$name: the window did not change ($diff pixels) or the simulator got no $request" >&2
    cat "$work/sim.log" "$work/console.log" >&2
    exit 1
  fi
  echo "$name: $diff pixels changed${request:+, the simulator got $request}"
}
# Positions from the form's design: Panel origins plus each control's centre.
step open BitBtn1 LMesg "E0"          # the hello, as the message line changes
step once-read BitBtn9 EUID "A1"      # the UID field
step read-block BitBtn5 LRece "K000"  # the exchange line
step version BitBtn3 EVersion "E1"    # the version field
shot screenshot
step close BitBtn2 LMesg ""           # nothing goes on the line
out=${1:-docs/screenshot-windows.png}
cp "$work/screenshot.png" "$out"
echo "$out"
