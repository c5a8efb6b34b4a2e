#!/bin/sh
# A host's view of an installed library: a plain install holds only the
# library, its headers, the pkg-config and the CMake files; pkg-config finds
# the prefix from where the .pc file lies, so the tree still works after it is
# moved; the C programs and the example host build with plain
# `pkg-config --cflags --libs wbemuldari`; vrexsim installs as its own
# component, and the example host talks to the installed vrexsim.
set -eu
build=$1; src=$2; top=$3; extra=${4:-}
. "$src/host-env.sh"

# A plain install, then the whole tree moved elsewhere.
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"
prefix=$work/prefix
unexpected=$(cd "$prefix" && find . -type f -o -type l | grep -v -E \
  '^\./lib[^/]*/(libwbemuldari\.so(\.[0-9.]+)?|pkgconfig/wbemuldari\.pc|cmake/wbemuldari/wbemuldari[A-Za-z-]*\.cmake)$|^\./include/wbemuldari/[a-z_]+\.h$' || true)
if [ -n "$unexpected" ]; then
  echo "a plain install holds more than the library:" >&2
  echo "$unexpected" >&2
  exit 1
fi

pc=$(find "$prefix" -name wbemuldari.pc)
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir wbemuldari)
case "$libdir" in "$prefix"/*) ;; *) echo "pkg-config libdir $libdir is outside $prefix" >&2; exit 1 ;; esac
test -L "$libdir/libwbemuldari.so"
test -L "$libdir/libwbemuldari.so.1"
test "$(pkg-config --modversion wbemuldari)" = "$(sed -n 's/^#define WBEMULDARI_VERSION_STRING "\(.*\)"$/\1/p' "$top/include/wbemuldari/version.h")"

for c in "$src"/c_*.c "$top/examples/vrex_report.c"; do
  exe="$work/$(basename "$c" .c)"
  cc -std=c11 -pedantic-errors -Wall -Werror $extra "$c" -o "$exe" $(pkg-config --cflags --libs wbemuldari)
  case "$c" in */c_*) LD_LIBRARY_PATH="$libdir" "$exe" >/dev/null ;; esac
done

# vrexsim on its own, with its sample models.
cmake --install "$build" --component vrexsim --prefix "$work/sim" >/dev/null
test -x "$work/sim/bin/vrexsim"
test ! -e "$work/sim/include"
models="$work/sim/share/vrexsim/models"
start_sim "$work/sim/bin/vrexsim" "$models/seven-mode.json" seven

report() { LD_LIBRARY_PATH="$libdir" "$work/vrex_report" "$@"; }
report 127.0.0.1 "$port" 7-mode >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
grep -q '^version ULDAR Release' "$work/out"
grep -q '^volume vol0 ' "$work/out"

# A refused login is a failed reply that names the storage system.
if VREX_PASSWORD=wrong report 127.0.0.1 "$port" 7-mode >/dev/null 2>"$work/err"; then
  echo "a wrong password passed" >&2; exit 1
fi
grep -q 'errno 13002' "$work/err"
grep -q 'with storage system 127.0.0.1' "$work/err"
echo "the moved install serves the C programs and the example host through pkg-config"
