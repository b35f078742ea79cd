#!/usr/bin/env bash
# Runs the libFuzzer targets of a KT904R_FUZZ build, all at once, each for SECONDS, starting from a
# copy of its corpus, committed or written by the build (so neither changes), and prints one line of
# figures per target. When a target finds something, the others are stopped at once; the table is
# printed all the same, with the finding's log, and the exit status is 1.
#
#   tests/fuzz/run.sh BUILD_DIR SECONDS [TARGET ...]       e.g. tests/fuzz/run.sh build-fuzz 25
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run.sh BUILD_DIR SECONDS [TARGET ...]}"
seconds="${2:?usage: run.sh BUILD_DIR SECONDS [TARGET ...]}"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # The frame codec's, then each operation's of the one list of them.
  targets=(frame $(sed -n 's/.*X(Comm[A-Za-z]*, \([a-z]*\)).*/\1/p' "$here/../support/operations.h" | grep -vx none))
fi

work="$build/fuzz-work"
rm -rf "$work"
mkdir -p "$work"

declare -A target_of result_of
stop_all() {
  # A target killed before its exec still runs this trap, as a copy of this shell: not there.
  [ "$BASHPID" = "$$" ] || return 0
  for p in "${!target_of[@]}"; do
    kill "$p" 2>/dev/null || true
  done
}
# Whatever ends this script, no target outlives it.
trap stop_all EXIT
trap 'exit 130' INT TERM

for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  for seeds in "$here/corpus/$t" "$build/tests/fuzz/corpus/$t"; do
    if [ -d "$seeds" ]; then cp "$seeds"/* "$work/$t/"; fi
  done
  : >"$work/$t.log"
  "$build/bin/fuzz_$t" "$work/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$t-" >"$work/$t.log" 2>&1 &
  target_of[$!]=$t
  result_of[$t]=stopped
done

failed=0
while [ ${#target_of[@]} -gt 0 ]; do
  status=0
  wait -n -p done_pid "${!target_of[@]}" || status=$?
  t="${target_of[$done_pid]}"
  unset "target_of[$done_pid]"
  if [ "$status" -eq 0 ]; then
    result_of[$t]=ok
  elif [ "$failed" -eq 0 ] || grep -q 'Test unit written' "$work/$t.log"; then
    result_of[$t]=FOUND
    if [ "$failed" -eq 0 ]; then
      failed=1
      stop_all
    fi
  fi
done

# The last value of a figure in a log; ? when it has none (a target that failed at once).
figure() { { sed -n "s/$1/\\1/p" "$2" || true; } | tail -1 | grep . || echo '?'; }
printf '%-12s %8s %12s %10s %8s %8s %8s\n' target result executions exec/s cov ft corpus
for t in "${targets[@]}"; do
  log="$work/$t.log"
  printf '%-12s %8s %12s %10s %8s %8s %8s\n' "$t" "${result_of[$t]}" \
    "$(figure '^stat::number_of_executed_units: *\([0-9]*\).*' "$log")" \
    "$(figure '^stat::average_exec_per_sec: *\([0-9]*\).*' "$log")" \
    "$(figure '^#[0-9].* cov: \([0-9]*\).*' "$log")" \
    "$(figure '^#[0-9].* ft: \([0-9]*\).*' "$log")" \
    "$(figure '^#[0-9].* corp: \([0-9]*\).*' "$log")"
done
for t in "${targets[@]}"; do
  if [ "${result_of[$t]}" = FOUND ]; then
    echo "fuzz_$t found something:" >&2
    grep -E 'fuzz_|ERROR|SUMMARY|Test unit written' "$work/$t.log" | head -20 >&2 || true
  fi
done
exit $failed
