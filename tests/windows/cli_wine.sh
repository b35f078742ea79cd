#!/usr/bin/env bash
# kt904r.exe under Wine against the Linux simulator, on the port pair's second end (COM34),
# reached as --port COM3 through ORVELINK_COM3, as the console maps a port: each command's
# output and exit code, reports waited for, the dump written whole or not at all, a key from a
# file, a session, a part of the conformance tester.
# Usage: cli_wine.sh WINE_DIR KT904R_EXE SIMULATOR
set -euo pipefail
dir=$1 exe=$(realpath "$2") sim=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib.sh"

"$here/wine.sh" "$dir" cmd /c exit # the prefix and its port map
mkfifo "$work/sim-in"
"$sim" --link "$dir/ports/pair-b" <"$work/sim-in" >"$work/sim.out" 2>&1 &
started $!
exec 3>"$work/sim-in"
for _ in $(seq 50); do [ -e "$dir/ports/pair-b" ] && break; sleep 0.1; done

failures=0
# check NAME EXPECTED_STATUS EXPECTED_OUTPUT_PATTERN ARGS... (stdin from $input, "" for none)
input=
check() {
  local name=$1 status=$2 pattern=$3 got=0
  shift 3
  (cd "$work" && ORVELINK_COM3='\\.\COM34' "$here/wine.sh" "$dir" "$exe" "$@" <<<"$input" >"$work/.out" 2>&1) || got=$?
  local out
  out=$(tr -d '\r' <"$work/.out")
  rm -f "$work/.out"
  if [ "$got" -ne "$status" ] || ! grep -qE -- "$pattern" <<<"$out"; then
    printf '%s: FAILED: status %s (wanted %s), output:\n%s\n(wanted a line matching %s)\n' "$name" "$got" "$status" "$out" "$pattern" >&2
    failures=$((failures + 1))
  else
    echo "$name: ok"
  fi
}

block=0123456789ABCDEF0123456789ABCDEF
printf 'FFFFFFFFFFFF\n' >"$work/key"
mkdir "$work/a-directory"
check version 0 '^KT-904R SIM 1\.0$' --port COM3 version
check uid 0 '^04A1B2C3D4E5F607 1$' --port COM3 uid
check watch 0 '^[0-9A-F]{4} 04A1B2C3D4E5F607 1$' --port COM3 watch --count 3
check json 0 '^\{"block":"02","data":"0{32}"\}$' --port COM3 --json read 01-02
check write 0 '' --port COM3 -q write 05 $block
check read-back 0 "^05 $block\$" --port COM3 read 05
check dump 0 '' --port COM3 -q dump -o dump.json
check dump-again 0 '' --port COM3 -q dump -o dump.json
check restore 0 '3F verified' --port COM3 -q restore dump.json
check dump-on-directory 2 'only a regular file is replaced' --port COM3 -q dump -o a-directory
check key-file 0 '' --port COM3 key load 02 --key-file key
check bad-port 2 "not one of COM1-COM8" --port COM9 version
check no-port 3 '.' --port COM4 version
check publish 2 'this build of kt904r has no MQTT' --port COM3 watch --publish mqtt://localhost/line1
input=$'version\nuid'
check session 0 '^status 0$' --port COM3 session
input=
# The tester opens and sets the line itself, through the Win32 port: a short section of it.
check conform 0 '^[0-9]+ checks: [0-9]+ passed, 0 failed, 0 skipped$' --port COM3 conform --section 4 --allow-store 20

grep -q '"format": "kt904r-dump 1"' "$work/dump.json" || { echo "dump: no dump in dump.json" >&2; failures=$((failures + 1)); }
grep -q "$block" "$work/dump.json" || { echo "dump: block 05 not in it" >&2; failures=$((failures + 1)); }
leftover=$(cd "$work" && ls -A | grep -v -x -e dump.json -e key -e a-directory -e sim-in -e sim.out || true)
[ -z "$leftover" ] || { echo "dump: left beside it: $leftover" >&2; failures=$((failures + 1)); }
cp "$work/dump.json" "$work/before.json"
# Killed halfway through a dump (every reply 50 ms late): the file it would replace stays as it
# was, and its temporary file goes with the process.
echo "delay 50" >&3
(cd "$work" && ORVELINK_COM3='\\.\COM34' exec "$here/wine.sh" "$dir" "$exe" --port COM3 -q dump -o dump.json) &
killed=$!
for _ in $(seq 100); do compgen -G "$work/.kt904r-*.tmp" >/dev/null && break; sleep 0.05; done
compgen -G "$work/.kt904r-*.tmp" >/dev/null || { echo "killed dump: no temporary file while it ran" >&2; failures=$((failures + 1)); }
sleep 0.3 # some blocks into it
kill -KILL "$killed"
wait "$killed" 2>/dev/null || true
sleep 0.5
echo "delay 0" >&3
cmp -s "$work/dump.json" "$work/before.json" || { echo "killed dump: the old dump changed" >&2; failures=$((failures + 1)); }
leftover=$(cd "$work" && ls -A | grep -v -x -e dump.json -e before.json -e key -e a-directory -e sim-in -e sim.out || true)
[ -z "$leftover" ] && echo "killed-dump: ok" || { echo "killed dump: left beside it: $leftover" >&2; failures=$((failures + 1)); }

# Out of the field: the dump fails, and the file it would replace stays as it was.
echo out >&3
sleep 0.3
check dump-without-tag 1 '.' --port COM3 -q dump -o dump.json
cmp -s "$work/dump.json" "$work/before.json" || { echo "dump-without-tag: the old dump changed" >&2; failures=$((failures + 1)); }
leftover=$(cd "$work" && ls -A | grep -v -x -e dump.json -e before.json -e key -e a-directory -e sim-in -e sim.out || true)
[ -z "$leftover" ] || { echo "dump-without-tag: left beside it: $leftover" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || { cat "$work/sim.out" >&2; exit 1; }
echo "kt904r.exe under Wine: every case as on Linux"
