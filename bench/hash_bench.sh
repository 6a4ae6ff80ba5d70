#!/usr/bin/env bash
# Hashing: drusk hash-object against b3sum on the "one-big" file and on every
# file of the "design" tree.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

ONE_BIG=$(dataset one-big)
DESIGN=$(dataset design)
file_list "$DESIGN" >"$BENCH_OUT/design.list"

echo "hash: one-big ($(du -sh "$ONE_BIG" | cut -f1))"
measure "drusk hash-object one-big" "'$DRUSK' hash-object '$ONE_BIG/big.bin'"
measure "b3sum one-big" "b3sum '$ONE_BIG/big.bin'"
ratio "hash one-big" "drusk hash-object one-big" "b3sum one-big"

echo "hash: design ($(wc -l <"$BENCH_OUT/design.list") files, $(du -sh "$DESIGN" | cut -f1))"
measure "drusk hash-object design" "cd '$DESIGN' && '$DRUSK' hash-object \$(cat '$BENCH_OUT/design.list')"
measure "b3sum design" "cd '$DESIGN' && b3sum \$(cat '$BENCH_OUT/design.list')"
ratio "hash design" "drusk hash-object design" "b3sum design"
