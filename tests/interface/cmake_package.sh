#!/bin/sh
# A host project configured against the installed CMake package:
# find_package(wbemuldari 1.0 CONFIG REQUIRED) gives wbemuldari::wbemuldari,
# a request for another major version is refused, and the example host built
# this way pages through a simulated cluster-mode system over HTTPS.
set -eu
build=$1; src=$2; top=$3; extra=${4:-}
. "$src/host-env.sh"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$top/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_C_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/example" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }

mkdir "$work/v2"
cat >"$work/v2/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(wants_v2 LANGUAGES C)
find_package(wbemuldari 2.0 CONFIG REQUIRED)
CMAKE
if cmake -S "$work/v2" -B "$work/v2/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null 2>&1; then
  echo "find_package(wbemuldari 2.0) accepted version 1" >&2; exit 1
fi

# HTTPS with a certificate whose alternative name is the address the host dials.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
start_sim "$build/sim/vrexsim" "$top/sim/models/cluster-mode.json" cluster \
  --https-port 0 --cert "$work/cert.pem" --key "$work/key.pem"
WBEMULDARI_CA_FILE="$work/cert.pem" "$work/example/vrex_report" 127.0.0.1 "$port" cluster-mode https \
  >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
grep -q '^version ULDAR Release' "$work/out"
# Two records a page: every volume of the model arrives once over the pages.
volumes=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['volumes']))" \
  "$top/sim/models/cluster-mode.json")
test "$(grep '^volume ' "$work/out" | sort -u | wc -l)" -eq "$volumes"
test "$(grep -c '^volume ' "$work/out")" -eq "$volumes"
echo "find_package gives wbemuldari::wbemuldari; the example host pages over HTTPS"
