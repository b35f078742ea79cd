#!/usr/bin/env bash
# What an integrator links against the installed tree: msvc_host.c compiled by clang for the
# MSVC ABI and linked by lld-link against orvelink.lib and against orvelink.dll.a (with
# /SAFESEH on i686), and sim_client.c built by mingw-w64's gcc with -lorvelink; each run under
# Wine beside the installed orvelink.dll against the Linux simulator.
# Usage: msvc_link.sh BUILD_DIR WINE_DIR SIMULATOR MINGW_CC
set -euo pipefail
build=$1 dir=$2 sim=$3 cc=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib.sh"

cmake --install "$build" --prefix "$work/tree" --component library >/dev/null
cmake --install "$build" --prefix "$work/tree" --component dev >/dev/null
case "$(x86_64-w64-mingw32-objdump -f "$work/tree/bin/orvelink.dll" | sed -n 's/.*file format //p')" in
  pei-i386) triple=i686-pc-windows-msvc machine=i386 link=(/machine:x86 /safeseh)
    # kernel32's __stdcall names, as its own import library maps them.
    kernel32='GetStdHandle@4
WriteFile@20
ExitProcess@4' ;;
  *) triple=x86_64-pc-windows-msvc machine=i386:x86-64 link=(/machine:x64)
    kernel32='GetStdHandle
WriteFile
ExitProcess' ;;
esac
printf 'LIBRARY kernel32.dll\nEXPORTS\n%s\n' "$kernel32" >"$work/kernel32.def"
llvm-dlltool -m "$machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"

clang --target="$triple" -ffreestanding -fno-stack-protector -O1 -Wall -Werror -I"$work/tree/include" \
  -c "$here/msvc_host.c" -o "$work/host.obj"
# One host per import library and linker, each in a directory of its own beside the DLL, and
# the version line it prints (sim_client.c also prints the call's result); msvc_host.c then
# prints the version it gets through orvelink.h.
declare -A version_line handle_line
for library in orvelink.lib orvelink.dll.a; do
  mkdir "$work/$library"
  lld-link /nologo /subsystem:console /entry:start /nodefaultlib "${link[@]}" /out:"$work/$library/host.exe" \
    "$work/host.obj" "$work/tree/lib/$library" "$work/kernel32.lib"
  echo "lld-link ${link[*]} against $library: linked"
  version_line["$library/host.exe"]='version KT-904R SIM 1.0'
  handle_line["$library/host.exe"]='
handle version KT-904R SIM 1.0'
done
mkdir "$work/mingw"
"$cc" -Wall -Werror -I"$work/tree/include" -o "$work/mingw/host.exe" "$here/sim_client.c" -L"$work/tree/lib" -lorvelink
echo "$(basename "$cc") -lorvelink against orvelink.dll.a: linked"
version_line["mingw/host.exe"]='version 1 KT-904R SIM 1.0'

"$here/wine.sh" "$dir" cmd /c exit # the prefix and its port map
"$sim" --link "$dir/ports/pair-b" </dev/null >"$work/sim.out" 2>&1 &
started $!
for _ in $(seq 50); do [ -e "$dir/ports/pair-b" ] && break; sleep 0.1; done
# COM1 on each: sim_client.c takes the port's number, msvc_host.c always opens COM1.
for exe in "${!version_line[@]}"; do
  cp "$work/tree/bin/orvelink.dll" "$work/$(dirname "$exe")/"
  got=$(ORVELINK_COM1='\\.\COM34' "$here/wine.sh" "$dir" "$work/$exe" 1 | tr -d '\r' || true)
  expected="${version_line[$exe]}
block 1 K00100000000000000000000000000000000${handle_line[$exe]:-}"
  if [ "$got" != "$expected" ]; then
    printf '%s: expected:\n%s\ngot:\n%s\n' "$exe" "$expected" "$got" >&2
    cat "$work/sim.out" >&2
    exit 1
  fi
  echo "$exe ran under Wine: $(echo "$got" | head -n 1)"
done
