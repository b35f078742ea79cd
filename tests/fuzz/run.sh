#!/usr/bin/env bash
# Runs the libFuzzer targets of a KT904R_FUZZ build, all at once, each for SECONDS, starting from a
# copy of its committed corpus (so the repository's corpus stays as it is), and prints one line of
# figures per target. Fails, with the finding's log, if any target finds anything.
#
#   tests/fuzz/run.sh BUILD_DIR SECONDS [TARGET ...]       e.g. tests/fuzz/run.sh build-fuzz 25
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run.sh BUILD_DIR SECONDS [TARGET ...]}"
seconds="${2:?usage: run.sh BUILD_DIR SECONDS [TARGET ...]}"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(frame open read autoget tagidget readblock writeblock selectkey loadkey tempkey version reset beep)
fi

work="$build/fuzz-work"
rm -rf "$work"
mkdir -p "$work"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  cp "$here/corpus/$t"/* "$work/$t/"
  "$build/bin/fuzz_$t" "$work/$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$t-" >"$work/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-12s %12s %10s %8s %8s %8s\n' target executions exec/s cov ft corpus
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if ! wait "${pids[$i]}"; then
    failed=1
    echo "fuzz_$t found something:" >&2
    grep -E 'fuzz_|ERROR|SUMMARY|Test unit written' "$work/$t.log" | head -20 >&2
  fi
  last="$(grep -E '^#[0-9]+' "$work/$t.log" | tail -1)"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t.log")"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")"
  printf '%-12s %12s %10s %8s %8s %8s\n' "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}"
done
exit $failed
