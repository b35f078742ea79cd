#!/usr/bin/env bash
# kt904r-sim.exe serving one end of a virtual port pair (socat's two pseudo-terminals, COM33
# and COM34 in the Wine prefix), a Windows host program on the other end, and a command on
# the simulator's stdin changing what the host sees.
# Usage: sim_port.sh WINE_DIR BIN_DIR
set -euo pipefail
wine_sh="$(dirname "$0")/wine.sh"
dir=$1
bin=$2
work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

"$wine_sh" "$dir" cmd /c exit # the prefix and its port map
socat pty,raw,echo=0,link="$dir/ports/pair-a" pty,raw,echo=0,link="$dir/ports/pair-b" &
pids+=($!)
for _ in $(seq 50); do [ -e "$dir/ports/pair-b" ] && break; sleep 0.1; done

mkfifo "$work/in"
"$wine_sh" "$dir" "$bin/kt904r-sim.exe" --device COM33 <"$work/in" >"$work/out" 2>&1 &
sim=$!
pids+=($sim)
exec 3>"$work/in"
for _ in $(seq 100); do grep -q COM33 "$work/out" && break; sleep 0.1; done

client() { ORVELINK_COM1='\\.\COM34' "$wine_sh" "$dir" "$bin/orvelink_sim_client.exe" 1 | tr -d '\r'; }
expect() {
  if [ "$1" != "$2" ]; then
    printf 'expected:\n%s\ngot:\n%s\nsimulator said:\n' "$2" "$1" >&2
    cat "$work/out" >&2
    exit 1
  fi
}
expect "$(client)" "version 1 KT-904R SIM 1.0
block 1 K00100000000000000000000000000000000"
echo "version WINDOWS SIM" >&3
echo "out" >&3
sleep 0.5
expect "$(client)" "version 1 WINDOWS SIM
block 0 No tag"
echo quit >&3
for _ in $(seq 50); do kill -0 "$sim" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$sim" 2>/dev/null; then
  echo "kt904r-sim.exe did not end on quit" >&2
  exit 1
fi
echo "kt904r-sim.exe served COM33; commands on its stdin took effect; quit ended it"
