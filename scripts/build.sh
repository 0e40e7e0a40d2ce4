#!/usr/bin/env bash
# Installs what is missing, then builds everything: the Windows programs
# (build/win32: Quillmend.exe, ApplyPPF.exe, MakePPF.exe, the release zip, test
# helpers), the native code with its unit tests (build/native), and the
# command-line tools for Linux (build/linux: static, packed by cpack into a
# .tar.gz, copied beside the Windows zip, and a .deb).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
jobs="$(nproc 2>/dev/null || echo 2)"
for preset in win32 native linux; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
(cd build/linux && cpack >/dev/null)
cp build/linux/quillmend-tools-*-linux-*.tar.gz build/win32/
