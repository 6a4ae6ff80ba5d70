# Shared set-up of the shell tests that drive the real program: sourced by a
# test script after it has set HERE, ROOT, BUILD_DIR and BIN.
# Usage: in_xvfb_session "$0" "$BUILD_DIR"; start_work NAME

# Runs the calling script again under a private D-Bus session and Xvfb, once.
in_xvfb_session() {
  if [ -z "${VELMORANT_SMOKE_INNER:-}" ]; then
    export VELMORANT_SMOKE_INNER=1
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash "$1" "$2"
  fi
}

# A work folder that goes, with every process listed in PIDS, when the script ends.
start_work() {
  OUT="$ROOT/test-output/shell"
  mkdir -p "$OUT"
  WORK="$(mktemp -d "/tmp/velmorant-$1.XXXXXX")"
  PIDS=()
  trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$WORK"' EXIT
}

pass() { echo "ok: $*"; }

wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$(($1 * 10)); shift
  for ((i = 0; i < limit; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
