#!/usr/bin/env bash
# Installs what is missing, then builds everything: the Windows programs
# (build/win32: Quillmend.exe, ApplyPPF.exe, MakePPF.exe, the release zip, test
# helpers) and the native code with its unit tests (build/native).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
jobs="$(nproc 2>/dev/null || echo 2)"
for preset in win32 native; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
