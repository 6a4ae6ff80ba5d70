#!/usr/bin/env bash
# A folder of 300,000 small files ("many" at three times the scale): the first
# commit and the status of the unchanged folder, with peak memory, side by
# side with git on a copy.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

GIT="git -c user.name=bench -c user.email=bench@example.com -c gc.auto=0"
LARGE=$(BENCH_SCALE=$(python3 -c "print(3 * $BENCH_SCALE)") dataset many)
WORK=$(scratch status-large)
OURS="$WORK/drusk"
GITS="$WORK/git"
mkdir -p "$OURS" "$GITS"
cp -r "$LARGE/." "$OURS"
cp -r "$LARGE/." "$GITS"
echo "status: large ($(file_list "$LARGE" | wc -l) files)"

# The first commit starts from a new repository every run. git's takes a
# minute at full size, so it gets a single run (the memory run) on the files the copy just read.
measure --prepare "rm -rf '$OURS/.drusk' && '$DRUSK' init '$OURS' >/dev/null" \
  "drusk first commit large" "'$DRUSK' commit '$OURS' -m first"
BENCH_WARMUP=0 BENCH_RUNS=0 measure --prepare "rm -rf '$GITS/.git' && git init -q '$GITS'" \
  "git add+commit large" "cd '$GITS' && $GIT add -A && $GIT commit -q -m first"
ratio "first commit large" "drusk first commit large" "git add+commit large"
memory_ratio "first commit large" "drusk first commit large" "git add+commit large"

answer=$("$DRUSK" status "$OURS" | tail -n 1)
[ "$answer" = "[false,{}]" ] || { echo "bench: status of large is $answer" >&2; exit 1; }
measure "drusk status large" "'$DRUSK' status '$OURS'"
measure "git status large" "git -C '$GITS' status --porcelain"
ratio "status large" "drusk status large" "git status large"
memory_ratio "status large" "drusk status large" "git status large"
rm -rf "$WORK"
