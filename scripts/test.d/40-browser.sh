#!/usr/bin/env bash
# End-to-end flows of the pages in headless Chromium against the real program's
# bridge server. Needs the C++ build in $BUILD_DIR and the page modules (30-ui.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
cd "$ROOT/desktop/ui"
[ -d node_modules ] || npm ci --no-audit --no-fund
node e2e/run.mjs
node e2e/flows/run.mjs
