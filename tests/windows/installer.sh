#!/usr/bin/env bash
# The Windows packages as a user meets them: cpack's installer and zip of a Windows build with
# the console (and an i686 build's library under x86/), and what the zip holds; the installer
# run silently under Wine into a fresh prefix, into a folder under one it makes and with bin\ on
# the user's PATH; the installed console driven against the Linux simulator (on Xvfb), kt904r.exe
# run by its name from a prompt, a host program built with the installed orvelink.pc and run on
# the installed orvelink.dll; then the silent uninstall, after which nothing of it is left in the
# prefix's files or registry. Last, the components page as a user meets it, the library unticked.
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
  x86/lib/orvelink.def doc/README.md doc/protocol.md doc/copyright.txt doc/kt904r-demo.txt doc/kt904r-sim.txt; do
  grep -qx "$f" "$work/listing" || fail "the zip has no $f"
done
if [ -f "$build/bin/kt904r.exe" ]; then
  grep -qx bin/kt904r.exe "$work/listing" || fail "the zip has no bin/kt904r.exe"
  grep -qx doc/kt904r.txt "$work/listing" || fail "the zip has no doc/kt904r.txt"
fi

# A fresh prefix, so that whatever is left afterwards is the installer's.
rm -rf "$wine_dir"
wine() { "$here/wine.sh" "$wine_dir" "$@"; }
wait_wine() { WINEPREFIX=$wine_dir/prefix wineserver -w; }
wine cmd /c exit
wait_wine
prefix=$wine_dir/prefix
# Into a folder under one that is not there yet; the space tests orvelink.pc as Program Files would.
[ ! -e "$prefix/drive_c/Tools" ] || fail "C:\\Tools is there before the install"
# NSIS takes /D= unquoted, to the end of the line: two words, which Wine joins with a space.
target='C:\Tools\KT-904R Demo'
wine "$installer" /S /PATH=user '/D=C:\Tools\KT-904R' Demo
wait_wine
app="$prefix/drive_c/Tools/KT-904R Demo"
[ -x "$app/bin/kt904r-demo.exe" ] || fail "no kt904r-demo.exe under $app after the silent install"
for f in $(cat "$work/listing"); do
  [ -f "$app/$f" ] || fail "the installer put no $f"
done
[ -x "$app/Uninstall.exe" ] || fail "no uninstaller"
find "$prefix/drive_c" -name '*.lnk' -path '*KT-904R*' | sed "s|^$prefix/||" | sort >"$work/links"
names=("KT-904R Demo.lnk" "KT-904R Simulator.lnk" "Uninstall.lnk")
[ -x "$app/bin/kt904r.exe" ] && names+=("KT-904R Command Prompt.lnk" "kt904r Manual.lnk")
for name in "${names[@]}"; do
  grep -q "/$name\$" "$work/links" || fail "no Start menu entry $name; there are: $(cat "$work/links")"
done
echo "installed silently to $target, with Start menu entries:"
sed 's/^/  /' "$work/links"

# The licence as text, not in Debian's format; each program's manual beside it, the dump
# file's format in kt904r's.
! grep -q '^Format: \|^Files: ' "$app/doc/copyright.txt" && grep -q '^Copyright ' "$app/doc/copyright.txt" \
  || fail "doc\\copyright.txt is not plain text: $(head -n 5 "$app/doc/copyright.txt")"
if [ -x "$app/bin/kt904r.exe" ]; then
  grep -q '^DUMP FILE' "$app/doc/kt904r.txt" || fail "doc\\kt904r.txt has no DUMP FILE section"
fi
# The uninstall entry's icon: a program that is there.
icon=$(sed -n 's/^"DisplayIcon"="\(.*\)"$/\1/p' "$prefix"/*.reg | sed 's/\\\\/\\/g; s/,[0-9]*$//')
# (a Windows path taken by hand: a winepath here would start a server the console then waits on)
icon_file=${icon#[Cc]:\\}
[ -n "$icon" ] && [ -f "$prefix/drive_c/${icon_file//\\//}" ] \
  || fail "the uninstall entry's icon is '$icon', no program"
echo "doc\\copyright.txt is plain text, doc\\ holds the manuals, the uninstall entry's icon is $icon"

# The installed console against the simulator on COM1: its Open sends the hello.
start_xvfb "${XVFB_DISPLAY:-97}"
start_sim "$sim" --link "$wine_dir/ports/port1" --trace
wine "$app/bin/kt904r-demo.exe" >"$work/console.log" 2>&1 &
console=$!
started "$console"
window=$(timeout 60 xdotool search --sync --onlyvisible --name "KT-904R Demo" | tail -n 1) \
  || { cat "$work/console.log" >&2; fail "the installed console showed no window"; }
sleep 1
# Where Open is, from the form's design, by the simulator's build's form_geometry.
xdotool mousemove --window "$window" $(build=$(dirname "$(dirname "$sim")") control_centre BitBtn1) click 1 # Open
for _ in $(seq 50); do grep -qE 'rx .*\|\..{6}E0' "$work/sim.log" && break; sleep 0.1; done
grep -qE 'rx .*\|\..{6}E0' "$work/sim.log" || { cat "$work/sim.log" "$work/console.log" >&2; fail "the console's Open sent no hello"; }
echo "the installed console opened COM1: the simulator got its hello"
kill "$console" 2>/dev/null || true
WINEPREFIX=$prefix wineserver -k || true
wait_wine

# A host program on the installed DLL (found through the PATH), built with the installed
# orvelink.pc, whose prefix has a space in it.
flags=$(PKG_CONFIG_LIBDIR="$app/lib/pkgconfig" pkg-config --cflags --libs orvelink)
eval "words=($flags)"
x86_64-w64-mingw32-gcc-posix -Wall -Werror -o "$work/host.exe" "$here/../install/host.c" "${words[@]}" \
  || fail "the host did not build with the installed orvelink.pc's flags: $flags"
got=$(wine "$work/host.exe" | tr -d '\r')
echo "$got" | grep -q '^version KT-904R SIM' || fail "the host on the installed DLL said: $got"
echo "$got" | grep -q '^handle tag ' || fail "the host's orvelink.h handle on the installed DLL said: $got"
echo "a host program on the installed orvelink.dll: $(echo "$got" | tr '\n' ' ')"
if [ -x "$app/bin/kt904r.exe" ]; then
  # By its name alone, as from the Start menu's prompt: bin\ is on the user's PATH.
  got=$(wine cmd /c kt904r --port COM1 version 2>&1 | tr -d '\r') || fail "kt904r from a prompt: $got"
  [ "$got" = "KT-904R SIM 1.0" ] || fail "kt904r from a prompt said: $got"
  echo "kt904r from a prompt, found through the PATH: $got"
fi
WINEPREFIX=$prefix wineserver -k || true
wait_wine

# The silent uninstall: it copies itself away and returns at once; the server's end waits.
wine "$app/Uninstall.exe" /S
wait_wine
left=$(find "$prefix/drive_c" \( -iname '*kt904r*' -o -iname '*KT-904R*' -o -iname '*orvelink*' \) | sed "s|^$prefix/||")
[ -z "$left" ] || fail "left after the uninstall: $left"
[ ! -e "$app" ] || fail "left after the uninstall: $app"
[ ! -e "$prefix/drive_c/Tools" ] || fail "left after the uninstall: C:\\Tools, which the install made"
registry=$(grep -il 'KT-904R\|kt904r' "$prefix"/*.reg || true)
[ -z "$registry" ] || fail "left in the registry after the uninstall: $(grep -i 'KT-904R\|kt904r' "$prefix"/*.reg)"
echo "uninstalled silently: no file, Start menu entry, registry key, PATH entry or folder of it left"

# The components page: each with its name and description; unticking the library unticks what
# needs it, and what is installed then starts. components_page.exe is 32-bit, as the installer.
i686-w64-mingw32-gcc-posix -Wall -Werror -o "$work/components_page.exe" "$here/components_page.c" -lcomctl32
wine "$work/components_page.exe" "Z:$(tr / '\\' <<<"$installer")" --toggle "Reader library" \
  --install >"$work/components" 2>&1 || { cat "$work/components" >&2; fail "the install from its components page failed"; }
wait_wine
tr -d '\r' <"$work/components" >"$work/components.txt"
echo "the components page, then the library unticked:"
sed 's/^/  /' "$work/components.txt"
listed() { sed -n "/^== $1\$/,/^==/p" "$work/components.txt" | grep -v '^=='; }
while IFS='|' read -r name ticked words; do
  listed shown | grep -q "^$name: on: .*$words" || fail "the page shows no ticked $name described with '$words'"
  listed "toggled Reader library" | grep -q "^$name: $ticked: " || fail "with the library unticked, $name is not $ticked"
done <<'EOF'
Command-line program|off|kt904r.exe
Development files|off|reader.h
Documentation|on|README
Reader library|off|orvelink.dll
Reader simulator|on|kt904r-sim.exe
Test console|off|kt904r-demo.exe
EOF
app="$prefix/drive_c/Program Files/KT-904R Demo"
for f in bin/kt904r.exe bin/kt904r-demo.exe bin/orvelink.dll include/reader.h; do
  [ ! -e "$app/$f" ] || fail "with the library unticked, the installer put $f"
done
got=$(wine "$app/bin/kt904r-sim.exe" --help 2>&1 | tr -d '\r' | head -n 1) || fail "the simulator installed without the library: $got"
echo "installed without the library: the simulator and the documents; kt904r-sim.exe --help: $got"
