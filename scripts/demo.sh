#!/usr/bin/env bash
# The demo: two simulated storage systems (7-Mode and cluster mode) on
# loopback ports the kernel chooses, and the C demo host talking to both.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Stopped or cut off (make demo | head), it still stops its simulators.
trap 'exit 1' INT TERM HUP PIPE

# A password for this run only; it reaches the simulators and the demo
# through the environment, never the command line.
DEMO_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
export DEMO_PASSWORD

# model file, name -> its port in $port. It runs in this shell, not in $(...),
# so that the simulator lands in $pids and the clean-up stops it.
start_sim() {
  local out="$work/$2.ports"
  "$build/sim/vrexsim" --model "$top/sim/models/$1" --http-port 0 --user root \
      --password-env DEMO_PASSWORD --request-log "$work/$2.log" >"$out" 2>"$work/$2.err" &
  pids+=($!)
  for _ in $(seq 100); do
    [ -s "$out" ] && break
    sleep 0.05
  done
  port=$(sed -n 's/.*"http":\([0-9]*\).*/\1/p' "$out")
}

start_sim seven-mode.json seven
port7=$port
start_sim cluster-mode.json cluster
portc=$port
[ -n "$port7" ] && [ -n "$portc" ] || { echo "the simulators did not start" >&2; cat "$work"/*.err >&2; exit 1; }
echo "simulated storage systems: 7-Mode on port $port7, cluster mode on port $portc"
echo
PEGASUS_HOME="$work" "$build/uldar-demo" "$port7" "$portc"
echo
echo "requests the simulators saw: $(cat "$work"/seven.log "$work"/cluster.log | wc -l)"
