#!/bin/sh
# Installs the library into a fresh prefix and builds the C host programs
# against what was installed, through pkg-config, as a host project would.
set -eu
build=$1; src=$2; extra=${3:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name wbemuldari.pc)
# The .pc file holds the configured prefix; point it at this one.
sed -i "s|^prefix=.*|prefix=$prefix|" "$pc"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir wbemuldari)
test -L "$libdir/libwbemuldari.so" && test -L "$libdir/libwbemuldari.so.1"
for c in "$src"/c_*.c; do
  exe="$prefix/$(basename "$c" .c)"
  cc -std=c11 -pedantic-errors -Wall -Werror $extra $(pkg-config --cflags wbemuldari) "$c" -o "$exe" \
     $(pkg-config --libs wbemuldari)
  LD_LIBRARY_PATH="$libdir" "$exe" >/dev/null
done
echo "installed library and headers serve $(ls "$src"/c_*.c | wc -l) C programs"
