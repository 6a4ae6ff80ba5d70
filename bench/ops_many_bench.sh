#!/usr/bin/env bash
# Commit after changing 1% of "many" and switch between two commits 1% apart,
# side by side with git, each also at a random moment of the clock's second.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

MANY=$(dataset many)
WORK=$(scratch ops-many)
OURS="$WORK/drusk"
GITS="$WORK/git"
mkdir -p "$OURS" "$GITS"
cp -r "$MANY/." "$OURS"
cp -r "$MANY/." "$GITS"
GIT="git -c user.name=bench -c user.email=bench@example.com -c gc.auto=0"

file_list "$MANY" >"$WORK/all.list"
awk 'NR % 100 == 1' "$WORK/all.list" >"$WORK/changed.list"
cat >"$WORK/touch1pct.sh" <<SCRIPT
#!/usr/bin/env bash
cd "\$1"
stamp="\$(date +%s%N)"
while read -r f; do printf '%s' "\$stamp" >>"\$f"; done <"$WORK/changed.list"
SCRIPT
chmod +x "$WORK/touch1pct.sh"
echo "ops: many ($(wc -l <"$WORK/all.list") files; 1% = $(wc -l <"$WORK/changed.list") files)"

"$DRUSK" init "$OURS" >/dev/null && { "$DRUSK" migrate "$OURS" 2>/dev/null || true; }
"$DRUSK" commit "$OURS" -m first >/dev/null 2>&1
git init -q "$GITS" && (cd "$GITS" && $GIT add -A && $GIT commit -q -m first)
newest() { "$DRUSK" log "$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["hash"])'; }
FIRST=$(newest "$OURS")
GIT_FIRST=$(git -C "$GITS" rev-parse HEAD)

measure --prepare "'$WORK/touch1pct.sh' '$OURS'" "drusk commit 1% many" "'$DRUSK' commit '$OURS' -m change"
measure --prepare "'$WORK/touch1pct.sh' '$OURS' && $RANDOM_MOMENT" \
  "drusk commit 1% many, random moment" "'$DRUSK' commit '$OURS' -m change"
measure --prepare "'$WORK/touch1pct.sh' '$GITS'" \
  "git add+commit 1% many" "cd '$GITS' && $GIT add -A && $GIT commit -q -m change"
ratio "commit 1% many vs git" "drusk commit 1% many" "git add+commit 1% many"

# The switches run from a commit on the same branch line (every commit above
# rewrote the same 1%), so the two ends differ in exactly those files.
SECOND=$(newest "$OURS")
GIT_SECOND=$(git -C "$GITS" rev-parse HEAD)
measure --prepare "'$DRUSK' switch '$OURS' $FIRST >/dev/null" "drusk switch 1% many" "'$DRUSK' switch '$OURS' $SECOND"
measure --prepare "'$DRUSK' switch '$OURS' $FIRST >/dev/null && $RANDOM_MOMENT" \
  "drusk switch 1% many, random moment" "'$DRUSK' switch '$OURS' $SECOND"
measure --prepare "git -C '$GITS' checkout -q $GIT_FIRST" \
  "git checkout 1% many" "git -C '$GITS' checkout -q $GIT_SECOND"
ratio "switch 1% many vs git checkout" "drusk switch 1% many" "git checkout 1% many"
rm -rf "$WORK"
