# Shared helpers for the benchmark scripts: source it, never run it.
#
#   . "$(dirname "$0")/lib.sh"
#   DESIGN=$(dataset design)                  # generated once, then reused
#   measure "drusk hash" "$DRUSK hash-object big.bin"
#   measure "b3sum"      "b3sum big.bin"
#   ratio "hash one-big" "drusk hash" "b3sum"  # prints ours/peer
#
# Environment (bench/run sets them; defaults let a script run on its own):
#   BENCH_SCALE  scale factor of the data sets (default 0.05: a quick run)
#   BENCH_DATA   where data sets are kept (default /tmp/drusk-bench-data)
#   BENCH_OUT    results folder (default /tmp/drusk-bench-out); results.tsv
#                there collects one line per measurement
#   BENCH_RUNS   timed runs per command after one warm-up (default 3); the
#                median counts, to four decimals (a status takes milliseconds)
#   BENCH_WARMUP warm-up runs before them (default 1; a script may set 0 for a
#                command that takes minutes on data it has just read)
#   DRUSK        the drusk driver (default build/bin/drusk of this checkout)

BENCH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BENCH_SCALE="${BENCH_SCALE:-0.05}"
BENCH_DATA="${BENCH_DATA:-/tmp/drusk-bench-data}"
BENCH_OUT="${BENCH_OUT:-/tmp/drusk-bench-out}"
BENCH_RUNS="${BENCH_RUNS:-3}"
BENCH_WARMUP="${BENCH_WARMUP:-1}"
DRUSK="${DRUSK:-$BENCH_ROOT/../build/bin/drusk}"
mkdir -p "$BENCH_DATA" "$BENCH_OUT"

declare -A BENCH_SECONDS BENCH_RSS_KIB

# dataset NAME: prints the folder of data set NAME (design, many, one-big) at
# BENCH_SCALE, generating it first when it is missing or incomplete.
dataset() {
  local name="$1" dir="$BENCH_DATA/$1-$BENCH_SCALE"
  if [ ! -f "$dir.stamp" ]; then
    rm -rf "$dir"
    echo "bench: generating $name at scale $BENCH_SCALE in $dir" >&2
    "$BENCH_ROOT/gen/generate.py" "$name" "$dir" --scale "$BENCH_SCALE" >&2 || return 1
  fi
  echo "$dir"
}

# scratch NAME: prints an empty folder under BENCH_OUT for a script's own use.
scratch() {
  local dir="$BENCH_OUT/scratch/$1"
  rm -rf "$dir" && mkdir -p "$dir" && echo "$dir"
}

# measure [--prepare CMD] LABEL CMD: times the shell command CMD (mean of
# BENCH_RUNS runs after a warm-up, with hyperfine when present) and runs it
# once more under /usr/bin/time for its peak memory (BENCH_RUNS=0: that run
# alone, its elapsed time reported). CMD's output is discarded. --prepare runs CMD before every timed run, untimed.
measure() {
  local prepare=""
  if [ "$1" = "--prepare" ]; then prepare="$2"; shift 2; fi
  local label="$1" cmd="$2" seconds="" rss
  if [ "$BENCH_RUNS" -eq 0 ]; then
    : # timed by the memory run alone
  elif command -v hyperfine >/dev/null; then
    local json="$BENCH_OUT/hyperfine.json"
    local args=(--style none --warmup "$BENCH_WARMUP" --runs "$BENCH_RUNS" --export-json "$json")
    [ -n "$prepare" ] && args+=(--prepare "$prepare")
    hyperfine "${args[@]}" "$cmd" >/dev/null 2>"$BENCH_OUT/hyperfine.err" || {
      cat "$BENCH_OUT/hyperfine.err" >&2
      echo "bench: $label failed" >&2
      return 1
    }
    seconds=$(python3 -c 'import json,sys; print("%.4f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$json")
  else
    local total=0 i start end
    [ -n "$prepare" ] && bash -c "$prepare"
    for ((i = 0; i < BENCH_WARMUP; i++)); do bash -c "$cmd" >/dev/null 2>&1; done
    for ((i = 0; i < BENCH_RUNS; i++)); do
      [ -n "$prepare" ] && bash -c "$prepare"
      start=$(date +%s.%N)
      bash -c "$cmd" >/dev/null 2>&1 || { echo "bench: $label failed" >&2; return 1; }
      end=$(date +%s.%N)
      total=$(python3 -c "print($total + $end - $start)")
    done
    seconds=$(python3 -c "print('%.4f' % ($total / $BENCH_RUNS))")
  fi
  [ -n "$prepare" ] && bash -c "$prepare"
  /usr/bin/time -f '%e %M' -o "$BENCH_OUT/rss" bash -c "$cmd" >/dev/null 2>&1 || true
  rss=$(tail -n 1 "$BENCH_OUT/rss" | cut -d' ' -f2)
  [ -n "$seconds" ] || seconds=$(tail -n 1 "$BENCH_OUT/rss" | cut -d' ' -f1)
  BENCH_SECONDS["$label"]=$seconds
  BENCH_RSS_KIB["$label"]=$rss
  printf '  %-40s %9.4f s   peak %8.1f MiB\n' "$label" "$seconds" "$(python3 -c "print($rss / 1024)")"
  printf '%s\t%s\t%s\t%s\n' "$BENCH_SCALE" "$label" "$seconds" "$rss" >>"$BENCH_OUT/results.tsv"
}

# print_ratio KIND TITLE OURS PEER VALUE_OURS VALUE_PEER: one ratio line
# ("" or "peak memory " for KIND) and its row in results.tsv.
print_ratio() {
  local r
  r=$(python3 -c "print('%.2f' % ($5 / $6) if $6 > 0 else 'inf')")
  printf '  => %s: %s%s / %s = %sx\n' "$2" "$1" "$3" "$4" "$r"
  printf '%s\t%sratio %s\t%s\t\n' "$BENCH_SCALE" "${1:+memory }" "$2" "$r" >>"$BENCH_OUT/results.tsv"
}

# ratio TITLE OURS PEER: prints OURS' time over PEER's (labels of measure).
ratio() { print_ratio "" "$1" "$2" "$3" "${BENCH_SECONDS[$2]}" "${BENCH_SECONDS[$3]}"; }

# memory_ratio TITLE OURS PEER: the same for the peak memory.
memory_ratio() { print_ratio "peak memory " "$1" "$2" "$3" "${BENCH_RSS_KIB[$2]}" "${BENCH_RSS_KIB[$3]}"; }

# file_list DIR: every file under DIR relative to it, sorted, one a line.
file_list() {
  (cd "$1" && find . -type f | LC_ALL=C sort)
}

# A shell command that sleeps a random part of a second, so what follows it
# starts at any moment of the clock's second (for --prepare; plain sh).
RANDOM_MOMENT="sleep \$(printf '0.%03d' \$(shuf -i 0-999 -n 1))"
