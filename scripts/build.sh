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
# half_made DIR: whether DIR's cache was made while its compiler was missing
# (a compiler that is not there, or empty flags for its build type); such a
# cache would build unoptimised programs from then on.
half_made() {
    local cache="$1/CMakeCache.txt" found compiler="" type flags
    [ -f "$cache" ] || return 1
    found="$(ls "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake 2>/dev/null | head -1)"
    [ -n "$found" ] && compiler="$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$found")"
    type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache" | tr '[:lower:]' '[:upper:]')"
    flags="$(sed -n "s/^CMAKE_CXX_FLAGS_${type}:[A-Z]*=//p" "$cache")"
    [ -z "$compiler" ] || [ ! -x "$compiler" ] || { [ -n "$type" ] && [ -z "$flags" ]; }
}
for preset in win32 native linux; do
    fresh=()
    if half_made "build/$preset"; then
        echo "build.sh: build/$preset was configured without its compiler; configuring it afresh" >&2
        fresh=(--fresh)
    fi
    cmake --preset "$preset" "${fresh[@]}" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done
(cd build/linux && cpack >/dev/null)
cp build/linux/quillmend-tools-*-linux-*.tar.gz build/win32/
