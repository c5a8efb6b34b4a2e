#!/usr/bin/env bash
# The README's demo end to end; once it has ended, neither of its simulated
# storage systems is still listening.
set -euo pipefail
top=$1; build=$2
out=$(bash "$top/scripts/demo.sh" "$build")
echo "$out"
ports=$(echo "$out" | sed -n 's/^simulated storage systems: 7-Mode on port \([0-9]*\), cluster mode on port \([0-9]*\)$/\1 \2/p')
[ -n "$ports" ] || { echo "the demo named no ports" >&2; exit 1; }
for p in $ports; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
    echo "the simulator on port $p outlived the demo" >&2
    exit 1
  fi
done
