#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (preset fuzz) and runs each
# for SECONDS (default 25), starting from its committed seed corpus. New inputs
# go to build/fuzz/corpus/<target>, never into the committed one; a failure
# leaves its input as build/fuzz/artifacts/<target>/crash-* and prints a
# pasteable test case. Longer runs: scripts/fuzz.sh 3600 (or any number).
#
# Usage: scripts/fuzz.sh [SECONDS] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(text_fuzzer tight_rect_fuzzer blit_fuzzer png_fuzzer state_files_fuzzer project_fuzzer
                                      template_fuzzer cache_fuzzer)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j8 --target "${targets[@]}"

status=0
for t in "${targets[@]}"; do
  work=build/fuzz/corpus/$t
  artifacts=build/fuzz/artifacts/$t
  mkdir -p "$work" "$artifacts"
  log=build/fuzz/$t.log
  if build/fuzz/fuzz/$t -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 -timeout=20 \
       -artifact_prefix="$artifacts/" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "$t: ${runs:-?} executions in ${seconds}s, no failure"
  else
    echo "$t: FAILED (log: $log)" >&2
    grep -A40 -E "fuzz property violated|ERROR: |runtime error" "$log" | head -60 >&2 || true
    status=1
  fi
done
exit $status
