#!/usr/bin/env bash
# Starts Quillmend under Wine, installing and building first as needed.
#
#   scripts/run.sh            open in a fresh demo folder (build/demo) holding
#                             a small image, a matching patch and ApplyPPF.exe
#   scripts/run.sh FOLDER     open with FOLDER as the working directory
#
# Needs an X display. Without one, start the wizard inside a virtual one:
#   xvfb-run -a scripts/run.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<'MSG'
run.sh: there is no display (DISPLAY is not set), so the wizard's window has
nowhere to appear. Run it from a desktop session, log in with "ssh -X", or use
a virtual display:  xvfb-run -a scripts/run.sh [FOLDER]
MSG
    exit 2
fi

folder=""
if [ $# -gt 0 ]; then
    folder="$(cd "$1" && pwd)" || { echo "run.sh: no such folder: $1" >&2; exit 2; }
fi

bash "$root/scripts/build.sh" >/dev/null

if [ -z "$folder" ]; then
    folder="$root/build/demo"
    rm -rf "$folder"
    /usr/bin/python3 "$root/scripts/make_demo.py" "$folder" "$root/build/win32/ApplyPPF.exe"
fi

export WINEPREFIX="${WINEPREFIX:-$root/build/wine/run}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -d "$WINEPREFIX/drive_c" ]; then
    bash "$root/tests/e2e/prefix.sh" clone "$WINEPREFIX"
fi
echo "Quillmend is starting in $folder" >&2
cd "$folder"
exec wine "$root/build/win32/Quillmend.exe"
