#!/usr/bin/env bash
# Installs the build under a prefix other than the configured one, builds a host program with
# orvelink.pc from there, and runs it against the simulator: the install links and runs as it lies.
# The prefix has a space in it, as C:\Program Files has: pkg-config's output is shell words then
# (a\ b), which a Makefile's command or eval takes as they are.
#   install_tree.sh BUILD_DIR WORK_DIR CC [CFLAGS...]
set -euo pipefail
build="$1" work="$2" cc="$3"
shift 3
here="$(cd "$(dirname "$0")" && pwd)"

rm -rf "$work"
prefix="$work/else where"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null
pc="$(find "$prefix" -name orvelink.pc)"
export PKG_CONFIG_PATH="$(dirname "$pc")"

eval "libdir=$(pkg-config --variable=libdir orvelink)"
[ "$(realpath -m "$libdir")" = "$(realpath "$(dirname "$(dirname "$pc")")")" ] \
  || { echo "orvelink.pc points at $libdir, not where it was installed" >&2; exit 1; }
eval "includedir=$(pkg-config --variable=includedir orvelink)"
for header in reader.h orvelink.h; do
  [ -f "$includedir/$header" ] || { echo "no $header where orvelink.pc says" >&2; exit 1; }
done

flags=$(pkg-config --cflags --libs orvelink)
eval "words=($flags)"
"$cc" "$@" -Wall -Werror -o "$work/host" "$here/host.c" "${words[@]}" -Wl,-rpath,"$libdir" \
  || { echo "the host did not build with orvelink.pc's flags: $flags" >&2; exit 1; }

"$prefix/bin/kt904r-sim" --link "$work/reader" </dev/null >"$work/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$work/reader" ] && break; sleep 0.1; done
got=$(ORVELINK_COM1="$work/reader" "$work/host")
echo "$got"
echo "$got" | grep -qx 'handle block 64: Bad block' || { echo "the host's handle did not work" >&2; exit 1; }
