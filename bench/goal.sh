# What every benchmark script shares, sourced: the line each goal is
# reported on, which bench/run-all collects, and the median of a list.
#
#   GOAL <name>: <figure> vs <= <limit> — met
#   GOAL <name>: <figure> vs >= <limit> — not met
#   GOAL <name>: not measured (<why>)

# goal NAME FIGURE OP LIMIT [UNIT]: OP is <= or >=; FIGURE and LIMIT are
# plain numbers, UNIT follows each ("×", " ms", "%").
goal() {
  awk -v n="$1" -v v="$2" -v op="$3" -v l="$4" -v u="${5:-}" 'BEGIN {
    met = op == "<=" ? v + 0 <= l + 0 : v + 0 >= l + 0
    printf "GOAL %s: %s%s vs %s %s%s — %s\n", n, v, u, op, l, u, met ? "met" : "not met" }'
}

# goal_unmeasured NAME WHY
goal_unmeasured() { printf 'GOAL %s: not measured (%s)\n' "$1" "$2"; }

# Median of the numbers on standard input, one a line; empty for none.
median() { sort -n | awk '{ a[NR] = $1 } END { if (NR) print a[int((NR + 1) / 2)] }'; }

# A / B with two decimals.
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
