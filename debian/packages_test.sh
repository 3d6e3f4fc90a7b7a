#!/bin/bash
# Builds the Debian packages from the checkout (scripts/build-deb, lintian
# included) and uses them as installed, unpacked into a scratch root: a C
# host built with the installed tarrow.pc sends to the installed relay, and
# the installed orvex answers from the cache and shows its dialog through
# the Qt module it finds from its installed place; without that module's
# package it asks on the terminal.
# Usage: packages_test.sh SOURCE_DIR BUILD_DIR CACHE_PROBE C_COMPILER
set -euo pipefail
src=$1 build=$2 probe=$3 cc=$4
out=$build/deb
tmp=$(mktemp -d /tmp/orvex-deb-XXXXXX)
root=$tmp/root
pids=()
cleanup() {
  for d in "$tmp"/run-*; do
    XDG_RUNTIME_DIR=$d "$root/usr/bin/orvex" /clear >/dev/null 2>&1 || true
  done
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect() { # WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}

"$src/scripts/build-deb" "$out" 2>"$out.log" || {
  tail -40 "$out.log" >&2
  fail "scripts/build-deb, whole log in $out.log"
}
mapfile -t packages < <(sed -n 's/^Package: //p' "$src/debian/control")
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# The packages hold only installed files: no test or benchmark program, no
# build folder, and no path of the build tree inside any file.
for p in "${packages[@]}"; do
  deb=$out/${p}_${version}_$arch.deb
  dpkg-deb -x "$deb" "$root"
  stray=$(dpkg-deb -c "$deb" | awk '{ print $6 }' |
    grep -Ev '^\./(usr/((bin|include|lib|share)(/.*)?)?)?$' || true)
  expect "$p: files outside /usr/bin, include, lib, share" "" "$stray"
  stray=$(dpkg-deb -c "$deb" | awk '{ print $6 }' |
    grep -E 'test|probe|bench|noop|mapwait|CMake|/build|obj-' || true)
  expect "$p: build tree files" "" "$stray"
done
inside=$(grep -rlF -e "$src" -e "$out" "$root" || true)
expect "files naming the build tree" "" "$inside"

# A C host built against the installed library, with its installed .pc.
cat >"$tmp/host.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <tarrow.h>

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  int32_t fOpened = EDITFile(argv[1], 0);
  printf("%d %d\n", fOpened, EDITLocate(atoi(argv[2]), 0, 0));
  return 0;
}
EOF
libdir=$root/usr/lib/$multiarch
flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs tarrow)
# shellcheck disable=SC2086
"$cc" -Wall -Werror "$tmp/host.c" -o "$tmp/host" $flags

# The installed relay serves it, from a private runtime directory.
run=$tmp/run-relay
mkdir -m 0700 "$run"
mkfifo "$tmp/relay.out" "$tmp/relay.err"
XDG_RUNTIME_DIR=$run "$root/usr/bin/tarrow-relay" --print >"$tmp/relay.out" 2>"$tmp/relay.err" &
pids+=($!)
exec 5<"$tmp/relay.out" 6<"$tmp/relay.err"
read -r -t 30 ready <&6 || true
expect "relay start" "tarrow-relay: serving /queues/wendle/server" "$ready"
expect "host's answers" "1 1" "$(XDG_RUNTIME_DIR=$run LD_LIBRARY_PATH=$libdir "$tmp/host" /etc/services 40)"
read -r -t 30 opened <&5 || true
read -r -t 30 located <&5 || true
expect "relay's requests" "/etc/services|+40 /etc/services" "$opened|$located"

# The installed orvex answers a hit from a cache filled as a confirmed
# dialog would, and a clear ends the keeper.
run=$tmp/run-hit
mkdir -m 0700 "$run"
expect "fill" "secret" "$(XDG_RUNTIME_DIR=$run "$probe" fill "deb key" secret)"
expect "hit" "secret" "$(XDG_RUNTIME_DIR=$run "$root/usr/bin/orvex" "deb key")"
XDG_RUNTIME_DIR=$run "$root/usr/bin/orvex" /clear || fail "clear: status $?"

# On a miss it finds its Qt module from where it is installed: the dialog
# comes up on a private X server and answers what is typed.
mkfifo "$tmp/xready"
Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$tmp/xready" 2>"$tmp/xvfb.log" &
pids+=($!)
read -r -t 30 display <"$tmp/xready" || true
[ -n "$display" ] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
export DISPLAY=:$display
run=$tmp/run-miss
mkdir -m 0700 "$run"
XDG_RUNTIME_DIR=$run timeout 60 "$root/usr/bin/orvex" "miss key" >"$tmp/typed" &
orvex=$!
pids+=("$orvex")
win=$(timeout 30 xdotool search --sync --onlyvisible --classname orvex | head -1) || true
[ -n "$win" ] || fail "no dialog window"
xdotool windowfocus --sync "$win" && xdotool type --delay 12 typed && xdotool key Return
wait "$orvex" || fail "dialog run: status $?"
expect "dialog answer" "typed" "$(cat "$tmp/typed")"

# On a headless box the orvex package alone brings no Qt: its programs ask
# on the terminal, even where a display is reachable.
deps=$(dpkg-deb -f "$out/orvex_${version}_$arch.deb" Depends)
case $deps in *qt*) fail "orvex depends on Qt: $deps" ;; esac
bare=$tmp/bare
dpkg-deb -x "$out/orvex_${version}_$arch.deb" "$bare"
[ ! -e "$bare/usr/lib/$multiarch/orvex" ] || fail "orvex holds the Qt module"
run=$tmp/run-bare
mkdir -m 0700 "$run"
(sleep 2 && printf 'tty answer\r') | XDG_RUNTIME_DIR=$run timeout 60 \
  script -qec "$bare/usr/bin/orvex-askpass 'Bare password: ' >$tmp/bare.out" /dev/null >/dev/null ||
  fail "askpass on the terminal: status $?"
expect "terminal answer without Qt" "tty answer" "$(cat "$tmp/bare.out")"

# The user unit starts the packaged relay and passes systemd's own check
# (with the relay's path moved into the scratch root).
unit=$root/usr/lib/systemd/user/tarrow-relay@.service
expect "unit's program" "ExecStart=/usr/bin/tarrow-relay --editor %i" "$(grep ^ExecStart= "$unit")"
mkdir -m 0700 "$tmp/units" "$tmp/run-units"
sed "s|=/usr/bin/|=$root/usr/bin/|" "$unit" >"$tmp/units/tarrow-relay@.service"
verdict=$(cd "$tmp/units" && XDG_RUNTIME_DIR=$tmp/run-units \
  systemd-analyze verify --user --man=no ./tarrow-relay@emacs.service 2>&1)
expect "systemd-analyze verify" "" "$verdict"
