#!/usr/bin/env bash
# The assistant pop-over of the real program under Xvfb, with a local stand-in
# page as the assistant endpoint: the framed page is shown and exchanges its
# window messages with the program's page, but reaches nothing of the back end
# (no message handler, no commands, no files through the program's schemes).
# Also opens the pop-over with its global shortcut. Usage: framed_page.sh BUILD_DIR
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
BUILD_DIR="${1:-${BUILD_DIR:-$ROOT/build}}"
BIN="$BUILD_DIR/bin"

# shellcheck source=session_lib.sh
. "$HERE/session_lib.sh"
in_xvfb_session "$0" "$BUILD_DIR"
start_work framed
fail() {
  echo "FAIL: framed page: $*" >&2
  for f in "$WORK"/*.log "$WORK/report"; do [ -e "$f" ] && { echo "--- $f" >&2; tail -30 "$f" >&2; }; done
  exit 1
}

export HOME="$WORK/home"
export XDG_DATA_HOME="$HOME/data" XDG_CACHE_HOME="$HOME/cache" XDG_CONFIG_HOME="$HOME/config" TMPDIR="$HOME/tmp"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$TMPDIR"
APPDATA="$XDG_DATA_HOME/com.tolvane.velmorant-lite"
mkdir -p "$APPDATA"
REPORT="$WORK/report" CONTROL="$WORK/control" TARGET="$WORK/ran-a-program"
SETTINGS="$APPDATA/.settings.dat"

python3 "$HERE/assistant_standin.py" "$REPORT" "$CONTROL" "$TARGET" "$SETTINGS" >"$WORK/port" 2>"$WORK/standin.log" &
PIDS+=($!)
wait_for 10 test -s "$WORK/port" || fail "the stand-in page server did not start"
PORT=$(head -1 "$WORK/port")
printf '{"language":"en-US","closing_method":"exits_app","endpoint":{"China":"http://127.0.0.1:%s","Global":"http://127.0.0.1:%s"}}' \
  "$PORT" "$PORT" >"$SETTINGS"

"$BIN/velmorant" >"$WORK/program.log" 2>&1 &
PIDS+=($!)
main_geometry() { "$BIN/xwin" list | awk '$1 == "main" && $2 == "visible" { print $3 }' | head -1; }
has_main() { [ -n "$(main_geometry)" ]; }
wait_for 30 has_main || fail "the main window did not appear"
shows_page() { import -window root "$WORK/shot.png" && [ "$(convert "$WORK/shot.png" -format '%k' info:)" -gt 8 ]; }
wait_for 60 shows_page || fail "the main window stays blank"
sleep 2

# The share of the screen in the stand-in page's colour.
magenta() {
  import -window root "$WORK/shot.png"
  convert "$WORK/shot.png" -fuzz 3% -fill black +opaque '#ff00ff' -fill white -opaque '#ff00ff' -format '%[fx:mean]' info:
}
shown() { python3 -c "import sys; sys.exit(0 if float('$(magenta)') > 0.05 else 1)"; }
hidden() { python3 -c "import sys; sys.exit(0 if float('$(magenta)') < 0.001 else 1)"; }
reported() { [ -e "$REPORT" ] && grep -q "$1" "$REPORT"; }
value_of() { python3 - "$REPORT" "$1" <<'EOF'
import json, sys
for line in open(sys.argv[1]):
    entry = json.loads(line)
    if entry["what"] == sys.argv[2]:
        print(json.dumps(entry["value"]))
        break
EOF
}

# The status bar's assistant button: the main window's bottom right corner.
IFS='x+' read -r W H X Y <<<"$(main_geometry)"
xdotool mousemove $((X + W - 23)) $((Y + H - 12)) click 1
wait_for 20 reported '"what": "done"' || fail "the framed page did not finish its attempts"
wait_for 10 shown || fail "the pop-over does not show the framed page"
cp "$WORK/shot.png" "$OUT/framed-page.png"

[ "$(value_of webkit)" = '"undefined"' ] || fail "the framed page sees the message handler: $(value_of webkit)"
for what in log_dir run parent_bridge asset_read app_read; do
  value_of "$what" | grep -q '"error"' || fail "the framed page's $what got an answer: $(value_of "$what")"
done
[ ! -e "$TARGET" ] || fail "the framed page ran a program"
[ "$(value_of top_nav)" = '"still framed"' ] || fail "the framed page navigated the program's page"
pass "a framed page reaches no command, no program, no file through the program's schemes and cannot navigate its page (test-output/shell/framed-page.png)"

# "focus-ai-input" after the opening, then in answer to "on-submit"; from the program's page.
two_focus() { [ "$(grep -c '"data": "focus-ai-input", "origin": "velmorant://localhost"' "$REPORT")" -ge 2 ]; }
wait_for 10 two_focus || fail "the framed page did not get focus-ai-input twice"
echo escape >"$CONTROL"
wait_for 10 hidden || fail "\"Escape\" from the framed page did not close the pop-over"
: >"$CONTROL"
pass "the pop-over exchanges its window messages with the framed page (focus-ai-input, on-submit, Escape)"

xdotool key ctrl+shift+i
wait_for 10 shown || fail "Ctrl+Shift+I did not open the pop-over"
xdotool key ctrl+shift+i
wait_for 10 hidden || fail "a second Ctrl+Shift+I did not close the pop-over"
pass "the assistant shortcut Ctrl+Shift+I opens and closes the pop-over"
grep -q 'refused a command' "$WORK/program.log" && fail "a command was refused: $(grep 'refused a command' "$WORK/program.log")"
echo "framed page tests passed"
