#!/usr/bin/env bash
# run.sh when a target fails on its first input: the others are stopped, not left running, the
# table is printed for every target, and the exit status says so. Stand-in targets in a scratch
# build directory: one that fails at once, one that would run for a minute.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT
mkdir -p "$build/bin"
cat >"$build/bin/fuzz_frame" <<'FAKE'
#!/bin/sh
echo "==1== ERROR: libFuzzer: deadly signal"
echo "artifact_prefix='x'; Test unit written to ./crash-0"
exit 1
FAKE
cat >"$build/bin/fuzz_open" <<FAKE
#!/bin/sh
echo \$\$ >"$build/open.pid"
echo "#2 INITED cov: 7 ft: 9 corp: 3/40b exec/s: 0 rss: 30Mb"
exec sleep 60
FAKE
chmod +x "$build/bin/fuzz_frame" "$build/bin/fuzz_open"

start=$(date +%s)
status=0
output="$(timeout 30 "$here/run.sh" "$build" 60 frame open 2>&1)" || status=$?
elapsed=$(( $(date +%s) - start ))
echo "$output"

fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
[ "$elapsed" -lt 20 ] || fail "took ${elapsed}s: the other target was waited for"
grep -qE '^frame +FOUND' <<<"$output" || fail "no table row for the failed target"
grep -qE '^open +stopped ' <<<"$output" || fail "no table row for the stopped target"
grep -q 'fuzz_frame found something' <<<"$output" || fail "the finding's log is not shown"
# Stopped before it started is stopped too: then it never wrote its process id.
sleep 0.5
if [ -s "$build/open.pid" ] && kill -0 "$(cat "$build/open.pid")" 2>/dev/null; then
  kill "$(cat "$build/open.pid")"
  fail "fuzz_open still runs"
fi
echo "run.sh stopped the others and reported"
