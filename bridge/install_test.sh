#!/bin/sh
# Installs the build into a scratch prefix and uses it as a user would: a C
# host built with pkg-config against the installed header and library. The
# library must need nothing but the C library.
# Usage: install_test.sh BUILD_DIR C_COMPILER SOURCE_DIR
set -eu
build=$1 cc=$2 src=$3
prefix=$(mktemp -d /tmp/tarrow-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/tarrow-relay bin/tarrow-open share/man/man1/tarrow-open.1 include/tarrow.h include/tarrow_queue.h share/man/man3/tarrow.3 \
         share/man/man1/tarrow-relay.1; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
pc=$(find "$prefix" -name tarrow.pc)
libdir=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir tarrow)
needed=$(readelf -d "$libdir/libtarrow.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ "$needed" = libc.so.6 ] || { echo "libtarrow needs: $needed" >&2; exit 1; }
# shellcheck disable=SC2046
"$cc" -Wall -Werror "$src/tarrow_c_test.c" -o "$prefix/c-host" \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs tarrow)
LD_LIBRARY_PATH=$libdir "$prefix/c-host"
