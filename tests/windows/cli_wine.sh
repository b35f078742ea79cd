#!/usr/bin/env bash
# kt904r.exe under Wine against the Linux simulator, on the port pair's second end (COM34),
# reached as --port COM3 through ORVELINK_COM3, as the console maps a port: each command's
# output and exit code, reports waited for, the dump written whole or not at all, a key from a
# file, a session, a part of the conformance tester; on a console, the progress bar, the key
# prompt and Ctrl-C.
# Usage: cli_wine.sh WINE_DIR KT904R_EXE SIMULATOR CONSOLE_RUN_EXE
set -euo pipefail
dir=$1 exe=$(realpath "$2") sim=$3 console_run=$(realpath "$4")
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

# On a console, as a person at it: a terminal made by script(1), which Wine makes the console of,
# with console_run.exe starting kt904r.exe there, waiting for texts on the screen, typing and
# pressing Ctrl-C, and leaving the screen's rows in $work/screen (an escape character as <ESC>).
console() { # NAME EXPECTED_STATUS STEPS... -- ARGS...
  local name=$1 status=$2 got=0 line steps=()
  shift 2
  while [ "$1" != -- ]; do steps+=("$1"); shift; done
  shift
  line=$(printf '%q ' "$here/wine.sh" "$dir" "$console_run" screen "${steps[@]}" -- "$winexe" "$@")
  rm -f "$work/screen"
  (cd "$work" && ORVELINK_COM3='\\.\COM34' SHELL=/bin/bash script -qec "$line" /dev/null >"$work/.console" 2>&1) || got=$?
  if [ "$got" -ne "$status" ] || [ ! -f "$work/screen" ]; then
    printf '%s: FAILED: status %s (wanted %s); the terminal showed:\n' "$name" "$got" "$status" >&2
    sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' "$work/.console" >&2
    rm -f "$work/.console"
    failures=$((failures + 1))
    return 1
  fi
  rm -f "$work/.console"
}
screen_fails() { # NAME WHY: the screen shown
  printf '%s: FAILED: %s; the screen:\n' "$1" "$2" >&2
  cat "$work/screen" >&2
  failures=$((failures + 1))
}
winexe=Z:$(tr / '\\' <<<"$exe")

# The progress bar between the block lines: each line on its own row, the bar gone at the end,
# no escape sequence printed as text.
if console progress 0 -- --port COM3 read 00-3F; then
  rows=$(grep -c . "$work/screen" || true)
  blocks=$(grep -cE '^[0-9A-F]{2} [0-9A-F]{32}$' "$work/screen" || true)
  if [ "$rows" -ne 64 ] || [ "$blocks" -ne 64 ]; then
    screen_fails progress "$blocks block lines of $rows rows, not 64 of 64"
  else
    echo "progress: ok"
  fi
fi
# A message while the bar shows (restore stopped by Ctrl-C, every reply 50 ms late) takes a row
# of its own.
echo "delay 50" >&3
if console progress-stopped 130 --wait blocks --ctrl-c -- --port COM3 restore dump.json; then
  if grep -q '<ESC>\|\] ' "$work/screen" || ! grep -q '^kt904r: stopped before block' "$work/screen"; then
    screen_fails progress-stopped "the stop message is not on a row of its own"
  else
    echo "progress-stopped: ok"
  fi
fi
echo "delay 0" >&3
# The key prompt: what is typed is not shown, and Ctrl-C there stops the program as asked.
if console key-prompt 0 --wait 'digits):' --type 7C41D9A2E05B -- --port COM3 key load 02; then
  if grep -q 7C41D9A2E05B "$work/screen" || ! grep -q '^02 OK$' "$work/screen"; then
    screen_fails key-prompt "the key was shown, or not loaded"
  else
    echo "key-prompt: ok"
  fi
fi
# Ctrl-C there is the stop that was asked for, in the words of the POSIX build: no read error.
if console key-prompt-ctrl-c 130 --wait 'digits):' --ctrl-c -- --port COM3 key load 02; then
  if ! grep -q '^kt904r: no key read: stopped by a signal$' "$work/screen" || grep -q 'cannot read' "$work/screen"; then
    screen_fails key-prompt-ctrl-c "the stop is not said as a stop"
  else
    echo "key-prompt-ctrl-c: ok"
  fi
fi
# A write that waits on a full pipe (stdout that nobody reads) gives way to Ctrl-C, and the stop
# is said as one on the console; the output is lost, so the run fails, as on POSIX.
if console stdout-full-ctrl-c 1 --stdout-pipe --wait-written --ctrl-c -- --port COM3 read 00-3F; then
  if ! grep -q '^kt904r: stopped by a signal before the output was written$' "$work/screen"; then
    screen_fails stdout-full-ctrl-c "the stop is not said as a stop"
  else
    echo "stdout-full-ctrl-c: ok"
  fi
fi
rm -f "$work/screen"

# Out of the field: the dump fails, and the file it would replace stays as it was.
echo out >&3
sleep 0.3
check dump-without-tag 1 '.' --port COM3 -q dump -o dump.json
cmp -s "$work/dump.json" "$work/before.json" || { echo "dump-without-tag: the old dump changed" >&2; failures=$((failures + 1)); }
leftover=$(cd "$work" && ls -A | grep -v -x -e dump.json -e before.json -e key -e a-directory -e sim-in -e sim.out || true)
[ -z "$leftover" ] || { echo "dump-without-tag: left beside it: $leftover" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || { cat "$work/sim.out" >&2; exit 1; }
echo "kt904r.exe under Wine: every case as on Linux"
