#!/usr/bin/env bash
# Desktop shell smoke tests: the real program under Xvfb and dbus-run-session,
# and its bridge server.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
cmake --build "$BUILD_DIR" --target velmorant velmorant_smoke xwin dragsource -j "$(nproc)"
exec "$ROOT/desktop/tests/shell/smoke.sh" "$BUILD_DIR"
