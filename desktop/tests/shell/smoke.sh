#!/usr/bin/env bash
# Smoke tests of the real desktop program under Xvfb and a private D-Bus
# session: start modes, the page and its commands, global shortcuts, second
# starts, closing the main window and quitting. Screenshots go to
# test-output/shell/. Usage: smoke.sh BUILD_DIR
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
BIN="$BUILD_DIR/bin"

# shellcheck source=session_lib.sh
. "$HERE/session_lib.sh"
in_xvfb_session "$0" "$BUILD_DIR"
start_work smoke

fail() {
  echo "FAIL: $*" >&2
  for log in "$WORK"/*.log; do [ -e "$log" ] && { echo "--- $log" >&2; tail -30 "$log" >&2; }; done
  echo "--- windows" >&2
  "$BIN/xwin" list >&2 || true
  exit 1
}
# A fresh home: every XDG folder and the temporary folder inside it.
new_home() {
  export HOME="$WORK/$1"
  export XDG_DATA_HOME="$HOME/data" XDG_CACHE_HOME="$HOME/cache" XDG_CONFIG_HOME="$HOME/config"
  export TMPDIR="$HOME/tmp"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
  APPDATA="$XDG_DATA_HOME/com.tolvane.velmorant-lite"
  SMOKE="$APPDATA/smoke"
}

has_file() { [ -s "$1" ]; }
window_state() { "$BIN/xwin" list | awk -v r="$1" '$1 == r { print $2 " " $3 }' | head -1; }
is_visible() { [ "$("$BIN/xwin" list | awk -v r="$1" '$1 == r && $2 == "visible"' | wc -l)" -ge 1 ]; }
no_window() { [ "$("$BIN/xwin" list | awk -v r="$1" '$1 == r' | wc -l)" -eq 0 ]; }
json_get() { python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); print(eval(sys.argv[2], {"v": v}))' "$1" "$2"; }
not_blank() {  # not_blank PNG: more than a handful of colours and visible contrast
  local colours spread
  colours=$(convert "$1" -format '%k' info:)
  spread=$(convert "$1" -colorspace Gray -format '%[fx:standard_deviation]' info:)
  echo "  $1: $colours colours, spread $spread"
  [ "$colours" -gt 8 ] && python3 -c "import sys; sys.exit(0 if float('$spread') > 0.05 else 1)"
}

start() {  # start NAME PROGRAM ARGS... ; sets PID
  local name=$1; shift
  "$@" >"$WORK/$name.log" 2>&1 &
  PID=$!
  PIDS+=("$PID")
}

# --- 1. main mode: the page, its commands, shortcuts, second starts, close, quit
new_home main
start main "$BIN/velmorant_smoke"
APP=$PID
for label in main entry mini; do
  wait_for 30 has_file "$SMOKE/$label-loaded.json" || fail "the $label page did not load"
done
pass "main, entry and mini pages loaded"
[ "$(json_get "$SMOKE/main-loaded.json" 'v["path"]')" = "/" ] || fail "main is not at /"
[ "$(json_get "$SMOKE/main-loaded.json" 'v["userAgent"]')" = "Halvendrum/1.0.114 (linux x86_64)" ] || fail "main user agent"
[ "$(json_get "$SMOKE/entry-loaded.json" 'v["userAgent"]')" = "halvendrum" ] || fail "entry user agent"
[ "$(json_get "$SMOKE/mini-loaded.json" 'v["path"]')" = "/mini/simplified-project" ] || fail "mini route"
[ "$(json_get "$SMOKE/main-loaded.json" 'v["rejection"]')" = "command nope not found" ] || fail "rejection text"
[ -n "$(json_get "$SMOKE/main-loaded.json" 'v.get("logDir", "")')" ] || fail "get_log_dir round trip"
[ "$(json_get "$SMOKE/main-loaded.json" 'v["setupArgs"]')" = "None" ] || fail "setup_args stored without setup arguments"
[ "$(json_get "$SMOKE/main-loaded.json" 'v["assetWidth"]')" = "37" ] || fail "local file through its asset address"
[ "$(cat "$APPDATA/.settings.dat")" = '{"language":"en-US"}' ] || fail "settings store file"
[ "$(json_get "$SMOKE/main-loaded.json" 'v["stored"]')" = "en-US" ] || fail "store get"
[ "$(json_get "$SMOKE/main-loaded.json" 'v.get("outsideError", "")')" = "access to /etc/passwd is not allowed" ] || fail "file outside the permitted folders"
[ "$(json_get "$SMOKE/main-loaded.json" 'v["devtool"]')" = "None" ] || fail "open_devtool"
[ "$(json_get "$SMOKE/main-loaded.json" 'v["deepAnswer"]')" = \
  "{'err': 'the request nests objects and arrays deeper than 512 levels'}" ] ||
  fail "a deeply nested message: $(json_get "$SMOKE/main-loaded.json" 'v["deepAnswer"]')"
[ -n "$(json_get "$SMOKE/main-loaded.json" 'v["afterDeep"]')" ] || fail "no answer after a deeply nested message"
pass "command round trips from the page (answer and rejection), user agents, routes, store, asset address, file rules, deeply nested messages refused"

is_visible main || fail "main window not shown"
# (a hidden window has no place on the screen yet: only its size shows)
[ "$(window_state entry | cut -d+ -f1)" = "hidden 26x150" ] || fail "entry not hidden at 26x150: $(window_state entry)"
[ "$(window_state mini | cut -d+ -f1)" = "hidden 300x700" ] || fail "mini not hidden: $(window_state mini)"
[ "$(cat "$APPDATA/current_mode")" = "main" ] || fail "current_mode"
pass "main mode: main shown, entry (26x150) and mini hidden"
sleep 1
import -window root "$OUT/smoke-main.png"
not_blank "$OUT/smoke-main.png" || fail "the main window is blank"
pass "main window shows the page (test-output/shell/smoke-main.png)"

[ "$(json_get "$SMOKE/entry-loaded.json" 'v.get("shortcut")')" = "True" ] || fail "entry could not register its shortcuts: $(json_get "$SMOKE/entry-loaded.json" 'v.get("shortcutError")')"
# The program's default shortcuts (Shift among them) and one with Alt, each
# pressed as a user would.
for pair in ctrl+alt+y=Ctrl+Alt+Y ctrl+shift+n=Ctrl+Shift+N ctrl+shift+s=Ctrl+Shift+S ctrl+shift+i=Ctrl+Shift+I \
            ctrl+k=Ctrl+K; do
  keys=${pair%%=*} accelerator=${pair#*=}
  rm -f "$SMOKE/entry-shortcut.json"
  xdotool key "$keys"
  wait_for 10 has_file "$SMOKE/entry-shortcut.json" || fail "the global shortcut $accelerator did not reach the entry page"
  [ "$(json_get "$SMOKE/entry-shortcut.json" 'v["accelerator"]')" = "$accelerator" ] ||
    fail "shortcut payload for $keys: $(cat "$SMOKE/entry-shortcut.json")"
done
pass "every default global shortcut (and Ctrl+Alt+Y) reaches the hidden entry page"

# A file dragged from another program: dropped beside the page's drop zone it
# does not replace the page; dropped on the zone the page receives it.
echo picture >"$WORK/cover.png"
mkdir -p "$WORK/pictures"
drag_to() {  # drag_to X Y [FILE]: from a drag source window at 1300,850 to X,Y
  local ready="$WORK/dragsource.out"
  "$BIN/dragsource" 1300 850 "${3:-$WORK/cover.png}" >"$ready" 2>"$WORK/dragsource.log" &
  local source=$!
  PIDS+=("$source")
  wait_for 10 grep -q ready "$ready" || fail "the drag source did not start"
  xdotool mousemove 1350 880 sleep 0.3 mousedown 1 sleep 0.3
  for step in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((1350 + (($1 - 1350) * step / 8))) $((880 + (($2 - 880) * step / 8))) sleep 0.15
  done
  # (the drop target answers each move in its own time: linger before letting go)
  for step in 1 2 3 4; do xdotool mousemove $(($1 + step * 3)) $(($2 + step * 2)) sleep 0.3; done
  xdotool sleep 1 mouseup 1
  wait_for 10 grep -q 'drag ended' "$ready" || fail "the drag did not end"
  wait "$source" || true
}
IFS='x+' read -r _ _ MX MY <<<"$("$BIN/xwin" list | awk '$1 == "main" { print $3 }' | head -1)"
drag_to $((MX + 800)) $((MY + 150))
sleep 1
[ ! -e "$SMOKE/main-dropped.json" ] || fail "a drop beside the drop zone reached it"
drag_to $((MX + 190)) $((MY + 196))
wait_for 10 has_file "$SMOKE/main-dropped.json" || fail "the page's drop zone did not receive the dropped file"
# This WebKitGTK hands pages no file contents of a drop (dataTransfer.files stays
# empty); the drop itself, with the file's address, reaches the zone.
[ "$(json_get "$SMOKE/main-dropped.json" '"text/uri-list" in v["types"] and v["names"]')" = "True" ] ||
  fail "the drop zone's drop: $(cat "$SMOKE/main-dropped.json")"
[ "$(json_get "$SMOKE/main-loaded.json" 'v["path"]')" = "/" ] || fail "the page was replaced"
pass "a dropped file never replaces the page, and the page's own drop zone receives the drop"
# The shell hands the dropped files to the page with the place of the drop, and
# the page may read them (they lie outside every folder it may otherwise read).
# A dropped folder is handed over to no one.
wait_for 10 has_file "$SMOKE/main-file-drop.json" || fail "the shell did not hand the dropped file to the page"
first_drop=$(ls -v "$SMOKE"/main-file-drop-*.json | head -1)
[ "$(json_get "$first_drop" 'v["paths"] == ["'"$WORK/cover.png"'"] and v["content"] == "picture\n"')" = "True" ] ||
  fail "the first hand-over of a dropped file: $(cat "$first_drop")"
[ "$(json_get "$first_drop" 'abs(v["x"] - 812) <= 20 and abs(v["y"] - 158) <= 20')" = "True" ] ||
  fail "the place of the first drop: $(cat "$first_drop")"
rm -f "$SMOKE"/main-file-drop*.json
drag_to $((MX + 800)) $((MY + 150)) "$WORK/pictures"
sleep 1
[ ! -e "$SMOKE/main-file-drop.json" ] || fail "a dropped folder was handed to the page: $(cat "$SMOKE/main-file-drop.json")"
pass "dropped files are handed to the page, which may read them; a dropped folder is not"

timeout 20 "$BIN/velmorant_smoke" --args create_project /tmp/x >"$WORK/second.log" 2>&1 || fail "second start did not end cleanly"
wait_for 10 has_file "$SMOKE/main-setup-args-change.json" || fail "no on_setup_args_change in main"
[ "$(json_get "$SMOKE/main-setup-args-change.json" 'v["setup_args"]')" = "create_project /tmp/x" ] || fail "setup args payload"
wait_for 10 has_file "$SMOKE/main-single-instance.json" || fail "no single-instance"
[ "$(json_get "$SMOKE/main-single-instance.json" 'v["args"][1:]')" = "['--args', 'create_project', '/tmp/x']" ] || fail "single-instance args"
grep -q '^setup_args--: create_project /tmp/x$' "$WORK/main.log" || fail "setup_args-- line"
kill -0 "$APP" || fail "first instance ended"
pass "a second start hands its setup arguments to the running instance"

timeout 20 "$BIN/velmorant_smoke" --args broadcast now >>"$WORK/second.log" 2>&1 || fail "second start (broadcast) failed"
for label in main entry mini; do
  wait_for 10 has_file "$SMOKE/$label-hello.json" || fail "the event a page sent to all windows did not reach $label"
done
[ "$(json_get "$SMOKE/mini-hello.json" 'v')" = "{'payload': {'from': 'main'}, 'windowLabel': '*'}" ] || fail "hello payload"
pass "an event a page sends reaches every window"

timeout 20 "$BIN/velmorant_smoke" --args compare now >>"$WORK/second.log" 2>&1 || fail "second start (compare) failed"
wait_for 20 has_file "$SMOKE/compare-commit-1-loaded.json" || fail "the comparison window did not load"
[ "$(json_get "$SMOKE/compare-commit-1-loaded.json" 'v["path"]')" = "/compare-commit" ] || fail "comparison route"
mkdir -p "$TMPDIR/velmorant-rozo" && echo copy >"$TMPDIR/velmorant-rozo/b.txt"
"$BIN/xwin" close compare-commit-1
wait_for 10 no_window compare-commit-1 || fail "comparison window did not close"
[ ! -e "$TMPDIR/velmorant-rozo" ] || fail "preview folder left after closing the comparison window"
is_visible main || fail "closing the comparison window touched main"
pass "a page opens a comparison window; closing it removes the preview folder, main stays"

mkdir -p "$TMPDIR/velmorant-rozo/sub" && echo copy >"$TMPDIR/velmorant-rozo/sub/a.txt"
"$BIN/xwin" close main
wait_for 10 no_window main || fail "main window did not close"
sleep 0.5
kill -0 "$APP" || fail "closing the main window ended the process"
[ ! -e "$TMPDIR/velmorant-rozo" ] || fail "preview folder left after close"
grep -q '^Executing cleanup before exit...$' "$WORK/main.log" || fail "clean-up line"
pass "closing the main window removes the preview folder and leaves the process running"

timeout 20 "$BIN/velmorant_smoke" --args quit_now please >>"$WORK/second.log" 2>&1 || fail "second start (quit) failed"
set +e
wait "$APP"
status=$?
set -e
[ "$status" -eq 0 ] || fail "quit_app ended with status $status"
pass "quit_app ends the process with status 0"

# --- 2. mini mode, and a second start without setup arguments
new_home mini
mkdir -p "$APPDATA" && printf mini >"$APPDATA/current_mode"
start mini "$BIN/velmorant_smoke"
APP=$PID
wait_for 30 has_file "$SMOKE/entry-loaded.json" || fail "entry page did not load"
wait_for 10 is_visible entry || fail "entry not shown in mini mode"
no_window main || fail "main window exists in mini mode"
[ "$(window_state entry)" = "visible 26x150+1574+425" ] || fail "entry placement: $(window_state entry)"
[ "$(window_state mini | cut -d' ' -f1)" = "hidden" ] || fail "mini shown in mini mode"
pass "mini mode: entry shown at 26x150 on the right centre, no main window"
timeout 20 "$BIN/velmorant_smoke" --args global_search >"$WORK/second.log" 2>&1 || fail "second start failed"
wait_for 15 is_visible main || fail "a second start without setup arguments did not enter main mode"
wait_for 10 bash -c "! $(printf %q "$BIN/xwin") list | grep -q '^entry visible'" || fail "entry still shown in main mode"
[ ! -e "$SMOKE/main-setup-args-change.json" ] || fail "setup args sent for a one-value second start"
pass "a second start without setup arguments enters main mode"
timeout 20 "$BIN/velmorant_smoke" --args to_mini expanded P9 >>"$WORK/second.log" 2>&1 || fail "second start (to_mini) failed"
wait_for 10 has_file "$SMOKE/entry-to-mini.json" || fail "switch_to_mini_mode did not answer"
[ "$(json_get "$SMOKE/entry-to-mini.json" 'v')" = "None" ] || fail "switch_to_mini_mode: $(cat "$SMOKE/entry-to-mini.json")"
wait_for 10 no_window main || fail "main window not closed by the switch to mini mode"
wait_for 10 is_visible mini || fail "mini not shown"
[ "$(window_state mini)" = "visible 300x700+1300+150" ] || fail "mini placement: $(window_state mini)"
[ "$(window_state entry | cut -d' ' -f1)" = "hidden" ] || fail "entry shown in expanded mini mode"
wait_for 10 has_file "$SMOKE/mini-change-router.json" || fail "mini got no change_router"
wait_for 10 has_file "$SMOKE/entry-change-router.json" || fail "entry got no change_router"
[ "$(json_get "$SMOKE/mini-change-router.json" 'v')" = "P9" ] || fail "change_router payload"
[ "$(cat "$APPDATA/current_mode")" = "mini" ] || fail "current_mode after the switch"
rm -f "$SMOKE/main-loaded.json"
timeout 20 "$BIN/velmorant_smoke" --args global_search >>"$WORK/second.log" 2>&1 || fail "second start failed"
wait_for 15 has_file "$SMOKE/main-loaded.json" || fail "main was not built anew"
[ "$(json_get "$SMOKE/main-loaded.json" 'v["path"]')" = "/" ] || fail "new main page route"
pass "switch to mini mode (expanded, with a project) closes main and routes the small windows; main comes back new"
timeout 20 "$BIN/velmorant_smoke" --args quit_now please >>"$WORK/second.log" 2>&1 || true
set +e; wait "$APP"; status=$?; set -e
[ "$status" -eq 0 ] || fail "quit_app status $status"

# --- 3. the real program shows its pages
new_home real
start real "$BIN/velmorant"
APP=$PID
wait_for 30 is_visible main || fail "the program's main window did not appear"
# The first page load of a fresh web view can take a while on a busy machine.
shows_page() { import -window root "$OUT/velmorant-main.png" && not_blank "$OUT/velmorant-main.png"; }
wait_for 60 shows_page || fail "the program's main window is blank"
kill "$APP"
pass "the program's main window shows its page (test-output/shell/velmorant-main.png)"

# --- 4. a framed page in the assistant pop-over of the real program
bash "$HERE/framed_page.sh" "$BUILD_DIR" || fail "framed page"

# --- 5. the bridge server
python3 "$HERE/bridge_test.py" "$BIN/velmorant" || fail "bridge server"
echo "shell smoke tests passed"
