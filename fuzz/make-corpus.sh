#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets whose readers ask a storage
# system (san, nas, system) from vrexsim's own replies: it starts one
# simulator per family with the sample models, runs each reader once with
# its requests forwarded to the simulator, and writes the replies it got, in
# the targets' input form (fuzz/served_replies.h), to fuzz/corpus/<target>/.
#   fuzz/make-corpus.sh [<build dir with vrexsim> [<fuzz build dir>]]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
fuzzbuild=${2:-$src/build-fuzz}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a simulator of model on a kernel-chosen loopback port; prints the port.
start() {
  local model=$1 out=$work/$(basename "$1").ports
  VREXSIM_PASSWORD=secret "$build/sim/vrexsim" --model "$model" --http-port 0 --user root \
    --password-env VREXSIM_PASSWORD >"$out" 2>"$work/sim.log" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$out" ] && break
    sleep 0.1
  done
  python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["http"])' "$out"
}
seven=$(start "$src/sim/models/seven-mode.json")
cluster=$(start "$src/sim/models/cluster-mode.json")

# target name selector family text: the selector is the reader's index in the
# target's table times two, plus one for cluster mode.
while read -r target name selector family text; do
  [ -n "$target" ] || continue
  port=$seven
  [ "$family" = cluster ] && port=$cluster
  seed=$work/seed
  printf "\\x$(printf %02x "$selector")%s\\0" "${text#-}" >"$seed"
  mkdir -p "$src/fuzz/corpus/$target"
  FUZZ_FORWARD_PORT=$port FUZZ_RECORD_FILE="$src/fuzz/corpus/$target/$name" \
    "$fuzzbuild/fuzz/${target}_fuzz" "$seed" >/dev/null 2>&1
  echo "$target/$name: $(tr -cd '\0' <"$src/fuzz/corpus/$target/$name" | wc -c) pieces"
done <<'LIST'
san disks-7 0 seven -
san luns-cluster 3 cluster -
san igroups-cluster 5 cluster -
san igroups-7 6 seven ig_win
san nodes-7 8 seven -
san nodes-cluster 9 cluster -
san ip-7 10 seven -
san ip-cluster 11 cluster -
san fcp-7 12 seven -
san fcp-cluster 13 cluster -
san iscsi-7 14 seven -
san iscsi-cluster 15 cluster -
san luns-7 16 seven -
nas shares-7 0 seven -
nas shares-cluster 1 cluster -
nas quotas-cluster 3 cluster -
nas snapshots-cluster 5 cluster -
nas snapshots-7 6 seven vol1
nas qtrees-7 8 seven -
nas qtrees-cluster 9 cluster -
nas filesystems-7 10 seven -
nas filesystems-cluster 11 cluster -
nas quotas-switched 13 cluster -
nas volume-bulk-7 14 seven -
system version-7 0 seven -
system version-cluster 1 cluster -
system services-7 2 seven -
system services-cluster 3 cluster -
system cifs-7 4 seven -
system counters-7 6 seven volume
system counters-cluster 7 cluster volume
system reserve-7 8 seven vol1
system reserve-cluster 9 cluster vol1
system snmp-7 10 seven -
system mirrors-7 12 seven -
LIST
