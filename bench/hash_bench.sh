#!/usr/bin/env bash
# Hashing: drusk hash-object against b3sum on the "one-big" file and on every
# file of the "design" tree.
#
# Both tools read from the page cache, so the files are read into it first and
# checked to be wholly resident (a file that does not fit makes the figures
# meaningless: the script says so). The two commands then run in turns, the
# order swapped every round, so drift of the machine hits both alike; the
# median of the rounds is reported. HASH_ROUNDS sets the number of rounds.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

HASH_ROUNDS="${HASH_ROUNDS:-$(( BENCH_RUNS > 9 ? BENCH_RUNS : 9 ))}"

ONE_BIG=$(dataset one-big)
DESIGN=$(dataset design)
file_list "$DESIGN" >"$BENCH_OUT/design.list"

# cache_files DIR LIST: reads every file of LIST (relative to DIR) into the
# page cache and warns when any page is still missing afterwards.
cache_files() {
  local dir="$1" list="$2" missing
  (cd "$dir" && xargs -d '\n' cat -- <"$list" >/dev/null)
  (cd "$dir" && xargs -d '\n' cat -- <"$list" >/dev/null)
  if command -v fincore >/dev/null; then
    missing=$(cd "$dir" && xargs -d '\n' fincore --bytes --noheadings --output RES,SIZE -- <"$list" |
      awk '{ if ($1 < $2) n++ } END { print n + 0 }')
    if [ "$missing" != 0 ]; then
      echo "  warning: $missing file(s) not wholly in the page cache; figures include disk reads" >&2
    fi
  fi
}

# measure_interleaved LABEL_A CMD_A LABEL_B CMD_B: runs the two commands in
# turns for HASH_ROUNDS rounds after one warm-up each and records the median
# time and the peak memory of each (as measure does), and the median of the
# per-round ratios A/B.
measure_interleaved() {
  local label_a="$1" cmd_a="$2" label_b="$3" cmd_b="$4" out
  out=$(python3 - "$HASH_ROUNDS" "$cmd_a" "$cmd_b" <<'EOF'
import statistics, subprocess, sys, time
rounds, cmds = int(sys.argv[1]), sys.argv[2:]
def run(cmd):
    start = time.perf_counter()
    subprocess.run(["bash", "-c", cmd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start
for cmd in cmds:
    run(cmd)
times = [[], []]
for r in range(rounds):
    order = (0, 1) if r % 2 == 0 else (1, 0)
    for i in order:
        times[i].append(run(cmds[i]))
ratios = [a / b for a, b in zip(*times)]
print("%.4f %.4f %.3f %.3f %.3f" % (statistics.median(times[0]), statistics.median(times[1]),
                                    statistics.median(ratios), min(ratios), max(ratios)))
EOF
  ) || { echo "bench: $label_a / $label_b failed" >&2; return 1; }
  local t_a t_b med lo hi label cmd seconds rss
  read -r t_a t_b med lo hi <<<"$out"
  for label in "$label_a" "$label_b"; do
    if [ "$label" = "$label_a" ]; then cmd="$cmd_a" seconds="$t_a"; else cmd="$cmd_b" seconds="$t_b"; fi
    /usr/bin/time -f '%M' -o "$BENCH_OUT/rss" bash -c "$cmd" >/dev/null 2>&1 || true
    rss=$(tail -n 1 "$BENCH_OUT/rss")
    BENCH_SECONDS["$label"]=$seconds
    BENCH_RSS_KIB["$label"]=$rss
    printf '  %-40s %9.3f s   peak %8.1f MiB  (median of %s)\n' "$label" "$seconds" \
      "$(python3 -c "print($rss / 1024)")" "$HASH_ROUNDS"
    printf '%s\t%s\t%s\t%s\n' "$BENCH_SCALE" "$label" "$seconds" "$rss" >>"$BENCH_OUT/results.tsv"
  done
  printf '  => per-round ratio %s / %s: median %sx (range %s-%s)\n' "$label_a" "$label_b" "$med" "$lo" "$hi"
}

echo "hash: one-big ($(du -sh "$ONE_BIG" | cut -f1))"
echo "big.bin" >"$BENCH_OUT/one-big.list"
cache_files "$ONE_BIG" "$BENCH_OUT/one-big.list"
measure_interleaved "drusk hash-object one-big" "'$DRUSK' hash-object '$ONE_BIG/big.bin'" \
  "b3sum one-big" "b3sum '$ONE_BIG/big.bin'"
ratio "hash one-big" "drusk hash-object one-big" "b3sum one-big"

echo "hash: design ($(wc -l <"$BENCH_OUT/design.list") files, $(du -sh "$DESIGN" | cut -f1))"
cache_files "$DESIGN" "$BENCH_OUT/design.list"
measure_interleaved "drusk hash-object design" "cd '$DESIGN' && '$DRUSK' hash-object \$(cat '$BENCH_OUT/design.list')" \
  "b3sum design" "cd '$DESIGN' && b3sum \$(cat '$BENCH_OUT/design.list')"
ratio "hash design" "drusk hash-object design" "b3sum design"
