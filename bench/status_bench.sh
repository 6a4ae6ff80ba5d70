#!/usr/bin/env bash
# need_commit (drusk status) on an unchanged "many" and "design" folder after
# one commit, side by side with git status on a copy committed with git.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

GIT="git -c user.name=bench -c user.email=bench@example.com -c gc.auto=0"

# status_of NAME: commits a copy of data set NAME with each tool, then times
# the status of the unchanged folders.
status_of() {
  local name="$1" data work ours gits
  data=$(dataset "$name")
  work=$(scratch "status-$name")
  ours="$work/drusk"
  gits="$work/git"
  mkdir -p "$ours" "$gits"
  cp -r "$data/." "$ours"
  cp -r "$data/." "$gits"
  "$DRUSK" init "$ours"
  "$DRUSK" migrate "$ours" 2>/dev/null || true  # a new repository has no HEAD to migrate
  "$DRUSK" commit "$ours" -m first >/dev/null
  git init -q "$gits"
  $GIT -C "$gits" add -A
  $GIT -C "$gits" commit -q -m first

  # The folder must read as unchanged, or the comparison means nothing.
  local answer
  answer=$("$DRUSK" status "$ours" | tail -n 1)
  [ "$answer" = "[false,{}]" ] || { echo "bench: status of $name is $answer" >&2; return 1; }

  # A second anchor: git tuned for large folders (index v4, untracked cache)
  # on its own copy, so the default one stays as git sets it up.
  local tuned="$work/git-tuned"
  cp -r "$gits" "$tuned"
  git -C "$tuned" config feature.manyFiles true
  git -C "$tuned" config core.untrackedCache true
  git -C "$tuned" update-index --index-version 4 --untracked-cache
  git -C "$tuned" status --porcelain >/dev/null  # fills the untracked cache

  echo "status: $name ($(file_list "$data" | wc -l) files)"
  measure "drusk status $name" "'$DRUSK' status '$ours'"
  measure "git status $name" "git -C '$gits' status --porcelain"
  measure "git status tuned $name" "git -C '$tuned' status --porcelain"
  ratio "status $name" "drusk status $name" "git status $name"
  ratio "status $name vs tuned git" "drusk status $name" "git status tuned $name"
  rm -rf "$tuned"
}

status_of many
status_of design
