#!/usr/bin/env bash
# Runs a Windows test program under Wine: usage wine.sh DIR program.exe [args]. DIR holds a
# Wine prefix of its own, made on first use, whose COM1..COM32 are the links DIR/ports/portN
# that the Linux simulators of the tests keep pointing at their pseudo-terminals.
set -euo pipefail
dir=$1
shift
mkdir -p "$dir/ports"
export WINEPREFIX=$dir/prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko prompts, and no menu entries of installed programs in the home directory.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export KT904R_SIM_PORTS=$dir/ports

(
  flock 9
  map=$(printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    for n in $(seq 32); do printf '"COM%d"="%s/port%d"\n' "$n" "$KT904R_SIM_PORTS" "$n"; done
    # A virtual port pair for the Windows simulator's test.
    printf '"COM33"="%s/pair-a"\n"COM34"="%s/pair-b"\n' "$KT904R_SIM_PORTS" "$KT904R_SIM_PORTS")
  # Made again whenever the map changes.
  if [ ! -e "$WINEPREFIX/system.reg" ] || [ "$(cat "$dir/ports.reg" 2>/dev/null)" != "$map" ]; then
    rm -rf "$WINEPREFIX" "$dir/ports.reg"
    wineboot -i >/dev/null 2>&1
    printf '%s\n' "$map" >"$dir/ports.reg.new"
    wine regedit /S "$(winepath -w "$dir/ports.reg.new")" >/dev/null 2>&1
    # Wine reads the port map when its server starts.
    wineserver -k || true
    wineserver -w || true
    mv "$dir/ports.reg.new" "$dir/ports.reg"
  fi
) 9>"$dir/lock"

# A server of its own, quiet, that outlives each test a little, so that they share it.
wineserver -p5 >/dev/null 2>&1 || true
exec wine "$@"
