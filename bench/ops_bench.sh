#!/usr/bin/env bash
# Commit, switch and export of "design" side by side with git, restic, cp -r
# and zip -0 -r, and the peak memory of commit and export on "one-big".
set -euo pipefail
. "$(dirname "$0")/lib.sh"

DESIGN=$(dataset design)
ONE_BIG=$(dataset one-big)
WORK=$(scratch ops-design)
OURS="$WORK/drusk"   # a copy of design with a .drusk repository
GITS="$WORK/git"     # a copy of design with a .git repository
COPY="$WORK/copy"    # cp -r target
OUT="$WORK/out"
RESTIC_REPO="$WORK/restic"
mkdir -p "$OURS" "$GITS" "$OUT"
cp -r "$DESIGN/." "$OURS"
cp -r "$DESIGN/." "$GITS"
export RESTIC_PASSWORD=bench
GIT="git -c user.name=bench -c user.email=bench@example.com -c gc.auto=0"

# The last line of the driver's output is the id (the ignore test prints lines).
commit_id() { "$DRUSK" commit "$1" -m "$2" 2>/dev/null | tail -n 1; }

# 1% of the files, the same ones every time; each call changes their content.
file_list "$DESIGN" >"$WORK/all.list"
awk 'NR % 100 == 1' "$WORK/all.list" >"$WORK/changed.list"
cat >"$WORK/touch1pct.sh" <<EOF
#!/usr/bin/env bash
cd "\$1"
stamp="\$(date +%s%N)"
while read -r f; do printf '%s' "\$stamp" >>"\$f"; done <"$WORK/changed.list"
EOF
chmod +x "$WORK/touch1pct.sh"

echo "ops: design ($(wc -l <"$WORK/all.list") files, $(du -sh "$DESIGN" | cut -f1); 1% = $(wc -l <"$WORK/changed.list") files)"

# First commit.
measure --prepare "rm -rf '$OURS/.drusk' && '$DRUSK' init '$OURS' && { '$DRUSK' migrate '$OURS' 2>/dev/null || true; }" \
  "drusk first commit design" "'$DRUSK' commit '$OURS' -m first"
measure --prepare "rm -rf '$GITS/.git' && git init -q '$GITS'" \
  "git add+commit design" "cd '$GITS' && $GIT add -A && $GIT commit -q -m first"
measure --prepare "rm -rf '$RESTIC_REPO' && restic -q -r '$RESTIC_REPO' init" \
  "restic first backup design" "restic -q -r '$RESTIC_REPO' backup '$DESIGN'"
measure --prepare "rm -rf '$COPY'" "cp -r design" "cp -r '$DESIGN' '$COPY'"
ratio "first commit vs git" "drusk first commit design" "git add+commit design"
ratio "first commit vs restic" "drusk first commit design" "restic first backup design"
ratio "first commit vs cp -r" "drusk first commit design" "cp -r design"
rm -rf "$COPY"

# Commit after changing 1% of the files (each run changes them again).
rm -rf "$OURS/.drusk" "$GITS/.git" "$RESTIC_REPO"
"$DRUSK" init "$OURS" >/dev/null && { "$DRUSK" migrate "$OURS" 2>/dev/null || true; }
FIRST=$(commit_id "$OURS" first)
git init -q "$GITS" && (cd "$GITS" && $GIT add -A && $GIT commit -q -m first)
GIT_FIRST=$(git -C "$GITS" rev-parse HEAD)
RESTIC_SRC="$WORK/restic-src"
cp -r "$DESIGN" "$RESTIC_SRC"
restic -q -r "$RESTIC_REPO" init && restic -q -r "$RESTIC_REPO" backup "$RESTIC_SRC" >/dev/null
measure --prepare "'$WORK/touch1pct.sh' '$OURS'" "drusk commit 1% design" "'$DRUSK' commit '$OURS' -m change"
measure --prepare "'$WORK/touch1pct.sh' '$GITS'" \
  "git add+commit 1% design" "cd '$GITS' && $GIT add -A && $GIT commit -q -m change"
measure --prepare "'$WORK/touch1pct.sh' '$RESTIC_SRC'" \
  "restic backup 1% design" "restic -q -r '$RESTIC_REPO' backup '$RESTIC_SRC'"
# The same commit at a random moment of the clock's second (a wait for the
# second to end would show here as about half a second on average).
measure --prepare "'$WORK/touch1pct.sh' '$OURS' && $RANDOM_MOMENT" \
  "drusk commit 1% design, random moment" "'$DRUSK' commit '$OURS' -m change"
ratio "commit 1% vs git" "drusk commit 1% design" "git add+commit 1% design"
ratio "commit 1% vs restic" "drusk commit 1% design" "restic backup 1% design"
rm -rf "$RESTIC_SRC" "$RESTIC_REPO"

# Switch between two commits that differ in 1% of the files.
newest() { "$DRUSK" log "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["hash"])'; }
SECOND=$(newest "$OURS")
GIT_SECOND=$(git -C "$GITS" rev-parse HEAD)
measure --prepare "'$DRUSK' switch '$OURS' $FIRST >/dev/null" "drusk switch 1% design" "'$DRUSK' switch '$OURS' $SECOND"
measure --prepare "'$DRUSK' switch '$OURS' $FIRST >/dev/null && $RANDOM_MOMENT" \
  "drusk switch 1% design, random moment" "'$DRUSK' switch '$OURS' $SECOND"
measure --prepare "git -C '$GITS' checkout -q $GIT_FIRST" \
  "git checkout 1% design" "git -C '$GITS' checkout -q $GIT_SECOND"
ratio "switch vs git checkout" "drusk switch 1% design" "git checkout 1% design"

# Two commits of one small change each, back to back: nothing waits for the clock.
measure --prepare "date +%s%N >>'$OURS/small.txt'" \
  "drusk commit small, back to back" "'$DRUSK' commit '$OURS' -m small && date +%s%N >>'$OURS/small.txt' && '$DRUSK' commit '$OURS' -m small"

# Export of a commit against zip -0 -r of the same files.
measure --prepare "rm -f '$OUT/snap.zip'" "drusk export design" "'$DRUSK' export '$OURS' $SECOND snap '$OUT'"
measure --prepare "rm -f '$OUT/zip.zip'" "zip -0 -r design" "cd '$DESIGN' && zip -q -0 -r '$OUT/zip.zip' ."
ratio "export vs zip -0 -r" "drusk export design" "zip -0 -r design"
rm -rf "$OUT"/*.zip

# Memory on one large file: it must not grow with the file's size.
BIG="$WORK/big"
mkdir -p "$BIG"
cp "$ONE_BIG"/* "$BIG/"
echo "ops: one-big ($(du -sh "$ONE_BIG" | cut -f1))"
measure --prepare "rm -rf '$BIG/.drusk' && '$DRUSK' init '$BIG' && { '$DRUSK' migrate '$BIG' 2>/dev/null || true; }" \
  "drusk commit one-big" "'$DRUSK' commit '$BIG' -m big"
BIG_ID=$(newest "$BIG")
measure --prepare "rm -f '$OUT/big.zip'" "drusk export one-big" "'$DRUSK' export '$BIG' $BIG_ID big '$OUT'"
measure --prepare "rm -f '$OUT/bigzip.zip'" "zip -0 one-big" "cd '$BIG' && zip -q -0 '$OUT/bigzip.zip' big.bin"
ratio "export one-big vs zip -0" "drusk export one-big" "zip -0 one-big"
rm -rf "$WORK"
