# Shared set-up of the orvex benchmarks, sourced with the build dir as $1:
# a private runtime directory, no window system and no terminal for orvex,
# and every keeper ended on the way out.
set -eu
build=$1
orvex=$build/bin/orvex
probe=$build/prompter/cache_probe
spawnbench=$build/bench/spawnbench
noop=$build/bench/noop-static
unset DISPLAY WAYLAND_DISPLAY
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
cleanup() {
  for d in "$XDG_RUNTIME_DIR" "$XDG_RUNTIME_DIR"/*/; do
    [ -d "$d/orvex" ] && XDG_RUNTIME_DIR=$d "$orvex" /clear || true
  done
  rm -rf "$XDG_RUNTIME_DIR"
}
trap cleanup EXIT

# A cache kept by a real orvex keeper, holding k = pw. setsid: no terminal
# for the dialog of the first run's miss.
fill_cache() {
  setsid -w "$orvex" k </dev/null >/dev/null
  "$probe" fill k pw >/dev/null
}

# Times the static no-op, "orvex k" and the dynamic no-op by turns, five
# times each, so that load from elsewhere on the machine falls on all alike;
# sets noop_us, hit_us and dyn_us to the medians. Arguments: spawnbench's
# mode and count.
time_by_turns() {
  : >"$XDG_RUNTIME_DIR/noop" >"$XDG_RUNTIME_DIR/hit" >"$XDG_RUNTIME_DIR/dyn"
  for _ in 1 2 3 4 5; do
    "$spawnbench" "$1" "$2" "$noop" >>"$XDG_RUNTIME_DIR/noop"
    "$spawnbench" "$1" "$2" -e pw "$orvex" k >>"$XDG_RUNTIME_DIR/hit"
    "$spawnbench" "$1" "$2" "$build/bench/noop-dynamic" >>"$XDG_RUNTIME_DIR/dyn"
  done
  noop_us=$(median <"$XDG_RUNTIME_DIR/noop")
  hit_us=$(median <"$XDG_RUNTIME_DIR/hit")
  dyn_us=$(median <"$XDG_RUNTIME_DIR/dyn")
}

# Median of the numbers on standard input.
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# "A B" -> A / B with two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
