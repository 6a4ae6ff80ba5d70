#!/usr/bin/env bash
# Unit and component tests of the pages (Vitest with jsdom).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT/desktop/ui"
npm ci --no-audit --no-fund
npx tsc -b
npx vitest run
