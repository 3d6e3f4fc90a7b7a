# Shared set-up of the orvex benchmarks, sourced with the build dir as $1:
# a private runtime directory, no window system and no terminal for orvex,
# and every keeper ended on the way out.
set -eu
. "$(dirname "$0")/goal.sh"
build=$1
orvex=$build/bin/orvex
probe=$build/prompter/cache_probe
spawnbench=$build/bench/spawnbench
noop=$build/bench/noop-static
unset DISPLAY WAYLAND_DISPLAY
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
keyctl=$(command -v keyctl || true) # the kernel keyring's command line, when installed
key_id=
cleanup() {
  [ -z "$key_id" ] || "$keyctl" unlink "$key_id" @u >/dev/null 2>&1 || true
  for d in "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR"/*/; do
    [ -d "$d/orvex" ] && XDG_RUNTIME_DIR=$d "$orvex" /clear || true
  done
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT

# A cache kept by a real orvex keeper, holding k = pw. setsid: no terminal
# for the dialog of the first run's miss. The same password in the user's
# kernel keyring, for keyctl pipe beside it.
fill_cache() {
  setsid -w "$orvex" k </dev/null >/dev/null
  "$probe" fill k pw >/dev/null
  if [ -n "$keyctl" ]; then
    key_id=$("$keyctl" add user orvex-bench-$$ pw @u 2>/dev/null) || key_id=
  fi
}

# Times the static no-op, "orvex k", the dynamic no-op and, when there is
# a key, "keyctl pipe" by turns, five times each, so that load from
# elsewhere on the machine falls on all alike; sets noop_us, hit_us,
# dyn_us and key_us (empty without keyctl) to the medians. Arguments:
# spawnbench's mode and count.
time_by_turns() {
  : >"$XDG_RUNTIME_DIR/noop" >"$XDG_RUNTIME_DIR/hit" >"$XDG_RUNTIME_DIR/dyn" >"$XDG_RUNTIME_DIR/key"
  for _ in 1 2 3 4 5; do
    "$spawnbench" "$1" "$2" "$noop" >>"$XDG_RUNTIME_DIR/noop"
    "$spawnbench" "$1" "$2" -e pw "$orvex" k >>"$XDG_RUNTIME_DIR/hit"
    "$spawnbench" "$1" "$2" "$build/bench/noop-dynamic" >>"$XDG_RUNTIME_DIR/dyn"
    [ -z "$key_id" ] || "$spawnbench" "$1" "$2" -e pw "$keyctl" pipe "$key_id" >>"$XDG_RUNTIME_DIR/key"
  done
  noop_us=$(median <"$XDG_RUNTIME_DIR/noop")
  hit_us=$(median <"$XDG_RUNTIME_DIR/hit")
  dyn_us=$(median <"$XDG_RUNTIME_DIR/dyn")
  key_us=$(median <"$XDG_RUNTIME_DIR/key")
}

# The system calls of one run of a command, counted by strace; empty
# without strace.
syscalls() {
  command -v strace >/dev/null || return 0
  strace -f -qq -o "$XDG_RUNTIME_DIR/trace" "$@" >/dev/null
  wc -l <"$XDG_RUNTIME_DIR/trace"
}

