#!/usr/bin/env bash
# Long histories: status of an unchanged folder, the commit of one small
# change and the log with 1,000, 10,000 and 50,000 commits (at scale 1), side
# by side with git on a repository of as many commits; and re-wording the
# oldest commit of 10,000, 20,000 and 50,000 descendants.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

MAKE_HISTORY="${MAKE_HISTORY:-$(dirname "$DRUSK")/make_history}"
GIT="git -c user.name=bench -c user.email=bench@example.com -c gc.auto=0"

scaled() { python3 -c "print(max(10, round($1 * $BENCH_SCALE)))"; }

# A small project folder: 20 files of a few KiB.
fill_folder() {
  mkdir -p "$1/docs"
  for i in $(seq 1 20); do head -c $((1024 * i)) /dev/urandom >"$1/docs/file$i.bin"; done
}

# history_repo DIR N: a drusk repository of N commits in DIR (the first made
# by the driver, the others on top of it with the same files).
history_repo() {
  "$DRUSK" init "$1" >/dev/null
  "$DRUSK" migrate "$1" 2>/dev/null || true
  "$DRUSK" commit "$1" -m first >/dev/null
  "$MAKE_HISTORY" "$1" $(($2 - 1)) >/dev/null
}

# git_history_repo DIR N: the same files and N commits with git.
git_history_repo() {
  git init -q "$1"
  $GIT -C "$1" add -A
  $GIT -C "$1" commit -q -m first
  python3 - "$2" <<'PY' | git -C "$1" fast-import --quiet
import sys
n = int(sys.argv[1])
for i in range(1, n):
    msg = b"commit %d" % i
    sys.stdout.buffer.write(b"commit refs/heads/master\ncommitter bench <bench@example.com> %d +0000\ndata %d\n%s\n" % (1700000000 + i, len(msg), msg))
    if i == 1:
        sys.stdout.buffer.write(b"from refs/heads/master^0\n")
    sys.stdout.buffer.write(b"\n")
PY
  git -C "$1" reset -q --hard
}

for full in 1000 10000 50000; do
  n=$(scaled $full)
  work=$(scratch "history-$n")
  ours="$work/drusk"
  gits="$work/git"
  mkdir -p "$ours" "$gits"
  fill_folder "$ours"
  cp -r "$ours/." "$gits"
  history_repo "$ours" "$n"
  git_history_repo "$gits" "$n"
  answer=$("$DRUSK" status "$ours" | tail -n 1)
  [ "$answer" = "[false,{}]" ] || { echo "bench: status of history $n is $answer" >&2; exit 1; }

  echo "history: $n commits"
  # A status here takes a few milliseconds: ten times the runs, so one
  # scheduling hiccup of a busy machine does not decide the ratio.
  BENCH_RUNS=$((BENCH_RUNS * 10)) BENCH_WARMUP=3 measure "drusk status history $n" "'$DRUSK' status '$ours'"
  BENCH_RUNS=$((BENCH_RUNS * 10)) BENCH_WARMUP=3 measure "git status history $n" "git -C '$gits' status --porcelain"
  ratio "status history $n" "drusk status history $n" "git status history $n"
  measure --prepare "date +%s%N >>'$ours/docs/file1.bin'" \
    "drusk commit 1 file history $n" "'$DRUSK' commit '$ours' -m change"
  measure --prepare "date +%s%N >>'$gits/docs/file1.bin'" \
    "git add+commit 1 file history $n" "cd '$gits' && $GIT add -A && $GIT commit -q -m change"
  ratio "commit 1 file history $n" "drusk commit 1 file history $n" "git add+commit 1 file history $n"
  measure "drusk log history $n" "'$DRUSK' log '$ours'"
  measure "git log history $n" "git -C '$gits' log --format=%H%n%T%n%P%n%an%n%at%n%s"
  ratio "log history $n" "drusk log history $n" "git log history $n"
  rm -rf "$work"
done

# Re-wording the oldest commit re-creates every descendant.
for full in 10000 20000 50000; do
  n=$(scaled $full)
  work=$(scratch "reword-$n")
  ours="$work/drusk"
  mkdir -p "$ours"
  fill_folder "$ours"
  history_repo "$ours" $((n + 1))
  oldest=$("$DRUSK" log "$ours" | python3 -c 'import json,sys; print(json.load(sys.stdin)[-1]["hash"])')
  cp -a "$ours/.drusk" "$work/saved"
  echo "history: re-word the oldest of $((n + 1)) commits"
  measure --prepare "rm -rf '$ours/.drusk' && cp -a '$work/saved' '$ours/.drusk'" \
    "drusk re-word with $n descendants" "'$DRUSK' edit '$ours' $oldest -m re-worded"
  rm -rf "$work"
done
