#!/usr/bin/env bash
# The Windows packages as a user meets them: cpack's installer and zip of a Windows build with
# the console (and an i686 build's library under x86/), and what the zip holds; the installer
# run silently under Wine into a fresh prefix, the installed console driven against the Linux
# simulator (on Xvfb), a host program run on the installed orvelink.dll; then the silent
# uninstall, after which nothing of it is left in the prefix's files or registry.
# Usage: installer.sh BUILD_DIR SIMULATOR
set -euo pipefail
build=$(cd "$1" && pwd) sim=$2
here=$(cd "$(dirname "$0")" && pwd)
wine_dir=$build/wine-install
source "$here/../../scripts/lib.sh"
trap 'stop_all; WINEPREFIX=$wine_dir/prefix wineserver -k 2>/dev/null || true' EXIT
fail() { echo "installer: $*" >&2; exit 1; }

(cd "$build" && cpack -G "NSIS;ZIP" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
installer=$build/kt904r-$version-win64.exe
zip=$build/kt904r-$version-win64.zip
[ -f "$installer" ] && [ -f "$zip" ] || fail "cpack made no $installer and $zip"

# The zip: the tree the installer puts under Program Files.
unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort >"$work/listing"
echo "the zip holds:"
sed 's/^/  /' "$work/listing"
for f in bin/kt904r-demo.exe bin/kt904r-sim.exe bin/orvelink.dll include/reader.h include/orvelink.h lib/orvelink.dll.a \
  lib/orvelink.lib lib/orvelink.def x86/bin/orvelink.dll x86/lib/orvelink.dll.a x86/lib/orvelink.lib \
  x86/lib/orvelink.def doc/README.md doc/protocol.md doc/copyright.txt; do
  grep -qx "$f" "$work/listing" || fail "the zip has no $f"
done
if [ -f "$build/bin/kt904r.exe" ]; then
  grep -qx bin/kt904r.exe "$work/listing" || fail "the zip has no bin/kt904r.exe"
fi

# A fresh prefix, so that whatever is left afterwards is the installer's.
rm -rf "$wine_dir"
wine() { "$here/wine.sh" "$wine_dir" "$@"; }
wait_wine() { WINEPREFIX=$wine_dir/prefix wineserver -w; }
wine cmd /c exit
wait_wine
prefix=$wine_dir/prefix
wine "$installer" /S
wait_wine
app="$prefix/drive_c/Program Files/KT-904R Demo"
[ -x "$app/bin/kt904r-demo.exe" ] || fail "no kt904r-demo.exe under $app after the silent install"
for f in $(cat "$work/listing"); do
  [ -f "$app/$f" ] || fail "the installer put no $f"
done
[ -x "$app/Uninstall.exe" ] || fail "no uninstaller"
find "$prefix/drive_c" -name '*.lnk' -path '*KT-904R*' | sed "s|^$prefix/||" | sort >"$work/links"
for name in "KT-904R Demo.lnk" "KT-904R Simulator.lnk" "Uninstall.lnk"; do
  grep -q "/$name\$" "$work/links" || fail "no Start menu entry $name; there are: $(cat "$work/links")"
done
echo "installed silently to C:\\Program Files\\KT-904R Demo, with Start menu entries:"
sed 's/^/  /' "$work/links"

# The installed console against the simulator on COM1: its Open sends the hello.
start_xvfb "${XVFB_DISPLAY:-97}"
start_sim "$sim" --link "$wine_dir/ports/port1" --trace
wine "$app/bin/kt904r-demo.exe" >"$work/console.log" 2>&1 &
console=$!
started "$console"
window=$(timeout 60 xdotool search --sync --onlyvisible --name "KT-904R Demo" | tail -n 1) \
  || fail "the installed console showed no window"
sleep 1
# Where Open is, from the form's design, by the simulator's build's form_geometry.
xdotool mousemove --window "$window" $(build=$(dirname "$(dirname "$sim")") control_centre BitBtn1) click 1 # Open
for _ in $(seq 50); do grep -qE 'rx .*\|\..{6}E0' "$work/sim.log" && break; sleep 0.1; done
grep -qE 'rx .*\|\..{6}E0' "$work/sim.log" || { cat "$work/sim.log" "$work/console.log" >&2; fail "the console's Open sent no hello"; }
echo "the installed console opened COM1: the simulator got its hello"
kill "$console" 2>/dev/null || true
WINEPREFIX=$prefix wineserver -k || true
wait_wine

# A host program on the installed DLL (found through the PATH), built against the installed
# header and import library.
x86_64-w64-mingw32-gcc-posix -Wall -Werror -I"$app/include" -o "$work/host.exe" "$here/../install/host.c" \
  "$app/lib/orvelink.dll.a"
got=$(WINEPATH='C:\Program Files\KT-904R Demo\bin' wine "$work/host.exe" | tr -d '\r')
echo "$got" | grep -q '^version KT-904R SIM' || fail "the host on the installed DLL said: $got"
echo "$got" | grep -q '^handle tag ' || fail "the host's orvelink.h handle on the installed DLL said: $got"
echo "a host program on the installed orvelink.dll: $(echo "$got" | tr '\n' ' ')"
if [ -x "$app/bin/kt904r.exe" ]; then
  got=$(wine "$app/bin/kt904r.exe" --port COM1 version 2>&1 | tr -d '\r') || fail "the installed kt904r.exe: $got"
  [ "$got" = "KT-904R SIM 1.0" ] || fail "the installed kt904r.exe said: $got"
  echo "the installed kt904r.exe: $got"
fi
WINEPREFIX=$prefix wineserver -k || true
wait_wine

# The silent uninstall: it copies itself away and returns at once; the server's end waits.
wine "$app/Uninstall.exe" /S
wait_wine
left=$(find "$prefix/drive_c" \( -iname '*kt904r*' -o -iname '*KT-904R*' -o -iname '*orvelink*' \) | sed "s|^$prefix/||")
[ -z "$left" ] || fail "left after the uninstall: $left"
[ ! -e "$app" ] || fail "left after the uninstall: $app"
registry=$(grep -il 'KT-904R\|kt904r' "$prefix"/*.reg || true)
[ -z "$registry" ] || fail "left in the registry after the uninstall: $(grep -i 'KT-904R\|kt904r' "$prefix"/*.reg)"
echo "uninstalled silently: no file, Start menu entry or registry key of it left"
