#!/usr/bin/env bash
# Retakes the README's screenshots (docs/*.png) with the end-to-end harness.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
bash "$root/tests/e2e/prefix.sh" template
exec /usr/bin/python3 "$root/tests/e2e/shoot.py"
