#!/usr/bin/env bash
# Runs every fuzz target (or those named) for FUZZ_SECONDS each, starting from
# a working copy of its committed corpus, and fails when any target finds a
# crash, leak, hang or sanitizer report. Inputs it finds land in
# <build>/fuzz-findings/<target>/; copy a minimal one into fuzz/corpus/<target>/
# so that the replay tests keep it.
#   fuzz/run.sh <build dir> [target...]
set -uo pipefail
build=${1:?build directory}
shift
seconds=${FUZZ_SECONDS:-60}
src=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(xml_text reply results registry objpath http_reply daemon_reply strutil paging inventory share_text
           san nas system texts)
fi
failed=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/${t}_fuzz"
  work="$build/fuzz-corpus/$t"
  found="$build/fuzz-findings/$t"
  mkdir -p "$work" "$found"
  cp -n "$src/corpus/$t"/* "$work"/ 2>/dev/null || true
  dict=()
  case $t in
    xml_text|reply|paging|http_reply|daemon_reply|inventory) dict=(-dict="$src/vrex.dict") ;;
    san|nas|system) dict=(-dict="$src/readers.dict") ;;
  esac
  echo "== $t: ${seconds}s"
  # Stdout and stderr of the code under test are closed (parse errors are
  # written there); libFuzzer keeps its own report stream.
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
       -close_fd_mask=3 -print_final_stats=1 "${dict[@]}" -artifact_prefix="$found/" "$work" >"$found/log" 2>&1; then
    failed+=("$t")
    grep -E "ERROR|SUMMARY|violated|Test unit" "$found/log" | head -8
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$found/log" | tr '\n' ' '
  echo
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (see $build/fuzz-findings/)"
  exit 1
fi
echo "no faults found"
