#!/bin/sh
# The library alone: with the simulator and the tests switched off, a clean
# configure looks up only OpenSSL, libxml2 and the thread library (no test,
# simulator or benchmark dependency is even searched for), the build makes
# the library, and the install holds the library, its headers, the pkg-config
# and the CMake files.
set -eu
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$top" -B "$work/build" -DWBEMULDARI_BUILD_SIM=OFF -DBUILD_TESTING=OFF \
      --trace-format=json-v1 --trace-redirect="$work/trace.json" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log" >&2; exit 1; }
looked_up=$(python3 - "$work/trace.json" "$top" <<'PY'
import json, os, sys
top = os.path.realpath(sys.argv[2])
found = set()
for line in open(sys.argv[1]):
    try:
        e = json.loads(line)
    except ValueError:
        continue
    if e.get("cmd", "").lower() == "find_package" and os.path.realpath(e.get("file", "")).startswith(top + "/"):
        found.add(e["args"][0])
print(" ".join(sorted(found)))
PY
)
if [ "$looked_up" != "LibXml2 OpenSSL Threads" ]; then
  echo "a library-only configure looked up: $looked_up" >&2
  exit 1
fi

cmake --build "$work/build" -j 4 >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
test -x "$work/build/libwbemuldari.so.1"
test ! -e "$work/build/sim"
extra=$(cd "$work/prefix" && find . -type f | grep -v -E \
  '^\./lib[^/]*/(libwbemuldari\.so\.[0-9.]+|pkgconfig/wbemuldari\.pc|cmake/wbemuldari/wbemuldari[A-Za-z-]*\.cmake)$|^\./include/wbemuldari/[a-z_]+\.h$' || true)
if [ -n "$extra" ]; then
  echo "the library-only install holds more:" >&2
  echo "$extra" >&2
  exit 1
fi
test -n "$(find "$work/prefix" -name 'libwbemuldari.so.1*' -type f)"
echo "the library alone configures with OpenSSL and libxml2, builds and installs"
