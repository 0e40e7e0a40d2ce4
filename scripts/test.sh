#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests of the portable code
# and the end-to-end tests that drive the real programs under Wine.
# Extra arguments go to ctest (e.g. -R e2e_wizard, -L unit).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/build.sh
jobs="$(nproc 2>/dev/null || echo 2)"
# Wine scenarios are light on CPU; a few more in parallel than cores is fine.
[ "$jobs" -lt 4 ] && jobs=4
exec ctest --test-dir build/native -j "$jobs" --output-on-failure --timeout 1200 "$@"
