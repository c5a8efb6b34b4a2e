#!/usr/bin/env bash
# Every C sample of docs/guide.md compiles as C11 against the public headers
# alone and links against the shared library with no symbol left undefined;
# the sample with a main() then runs against a simulated system registered
# through uldar and lists its volumes.
set -euo pipefail
top=$1; build=$2; cc=${3:-cc}; sanitize=${4:-}
work=$(mktemp -d)
sim=
cleanup() { [ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

awk -v dir="$work" '
  /^```c$/ { n++; file = sprintf("%s/sample%02d.c", dir, n); inside = 1; next }
  /^```$/  { inside = 0; next }
  inside   { print > file }
' "$top/docs/guide.md"
ls "$work"/sample*.c >/dev/null 2>&1 || { echo "no C samples found in the guide" >&2; exit 1; }

flags=(-std=c11 -Wall -Wextra -pedantic-errors -Werror -I "$top/include")
# A library built under a sanitizer needs its runtime in the program too.
[ -n "$sanitize" ] && flags+=(-fsanitize="$sanitize")
libs=(-L "$build" -Wl,-rpath,"$build" -lwbemuldari)
program=
for src in "$work"/sample*.c; do
  if grep -q '^int main(' "$src"; then
    "$cc" "${flags[@]}" "$src" -o "${src%.c}" "${libs[@]}"
    program=${src%.c}
  else
    "$cc" "${flags[@]}" -fPIC -shared $([ -z "$sanitize" ] && echo -Wl,--no-undefined) "$src" -o "${src%.c}.so" "${libs[@]}"
  fi
  echo "compiled $(basename "$src")"
done
[ -n "$program" ] || { echo "the guide has no complete program" >&2; exit 1; }

export SIM_PASSWORD=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
"$build/sim/vrexsim" --model "$top/sim/models/cluster-mode.json" --http-port 0 --user root \
    --password-env SIM_PASSWORD >"$work/ports" &
sim=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.05; done
port=$(sed -n 's/.*"http":\([0-9]*\).*/\1/p' "$work/ports")
export PEGASUS_HOME="$work/home"
mkdir "$PEGASUS_HOME"
"$build/cli/uldar" filers add SIM-CLUSTER --host 127.0.0.1 --port "$port" --password-env SIM_PASSWORD
out=$("$program")
echo "$out"
grep -q '^SIM-CLUSTER vol1$' <<<"$out" || { echo "the program listed no vol1" >&2; exit 1; }
