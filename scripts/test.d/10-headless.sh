#!/usr/bin/env bash
# End-to-end: a user's session played against `velmorant --headless` as a process.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
cmake --build "$BUILD_DIR" --target velmorant -j "$(nproc)"
python3 "$ROOT/desktop/tests/commands/headless_session.py" "$BUILD_DIR/bin/velmorant"
python3 "$ROOT/desktop/tests/commands/durable_records.py" "$BUILD_DIR/bin/velmorant"
