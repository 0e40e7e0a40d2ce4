#!/usr/bin/env bash
# Wine prefixes for the end-to-end tests.
#
#   prefix.sh template        ensure the booted 32-bit template prefix
#   prefix.sh clone DEST      ensure the template, then clone it into DEST
#   prefix.sh path            print the template's path
#
# The template lives in build/wine/template (QM_WINE_TEMPLATE overrides it).
# It is booted once, gets Managed=N (without it hiding a captioned window
# takes 2 s under Xvfb) and the standard fonts, and is marked complete last.
# Parallel callers serialise on a flock next to it, so only one boots and the
# others wait; an existing complete template costs a stat.
#
# The marker holds the Wine version that booted the template; another version
# boots a new one (an old template would make every clone update itself).
#
# A clone is a hard-link copy (cp -al) in which the files that wine rewrites in
# place are real copies, so a test's prefix can never change the template:
# the registry files, drive_c/windows/*.ini, .update-timestamp, and the file
# "wineserver" that names the server's private directory under $TMPDIR (or
# /tmp); a caller that sets TMPDIR gets that directory inside its own tree.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
template="${QM_WINE_TEMPLATE:-$root/build/wine/template}"
marker="$template/.qm-template-complete"

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win32
unset WINESERVER WINELOADER 2>/dev/null || true

log() { echo "prefix.sh: $*" >&2; }

boot_template() {
    local tmp="$template.boot.$$"
    rm -rf "$tmp"
    mkdir -p "$(dirname "$template")"
    # Only this prefix's wineserver is stopped on failure or interruption.
    trap 'WINEPREFIX="$tmp" wineserver -k >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
    local t0=$SECONDS
    log "booting a new template prefix in $template"
    # No display is needed for the boot; keep it away from any X server.
    env -u DISPLAY WINEPREFIX="$tmp" wineboot -i >/dev/null 2>&1
    WINEPREFIX="$tmp" wineserver -w
    env -u DISPLAY WINEPREFIX="$tmp" wine reg add 'HKCU\Software\Wine\X11 Driver' \
        /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    WINEPREFIX="$tmp" wineserver -w
    mkdir -p "$tmp/drive_c/windows/Fonts"
    cp -f /usr/share/wine/fonts/* "$tmp/drive_c/windows/Fonts/"
    grep -q '"Managed"="N"' "$tmp/user.reg" || { log "Managed=N did not reach user.reg"; exit 1; }
    [ -f "$tmp/drive_c/windows/system32/kernel32.dll" ] || { log "boot left no system32"; exit 1; }
    rm -rf "$template"
    mv "$tmp" "$template"
    # Written last: a template without it is incomplete and booted again.
    wine_version >"$marker"
    trap - EXIT
    log "template ready after $((SECONDS - t0)) s"
}

wine_version() { wine --version 2>/dev/null || echo unknown; }

template_ok() { [ -f "$marker" ] && [ "$(cat "$marker")" = "$(wine_version)" ]; }

ensure_template() {
    template_ok && return 0
    mkdir -p "$(dirname "$template")"
    exec 9>"$template.lock"
    flock 9
    # Another caller may have finished while this one waited.
    if ! template_ok; then
        boot_template
    fi
    flock -u 9
    exec 9>&-
}

clone() {
    local dest="$1"
    ensure_template
    if [ -e "$dest" ] && [ -n "$(ls -A "$dest" 2>/dev/null)" ]; then
        log "clone target $dest exists and is not empty"
        exit 2
    fi
    rmdir "$dest" 2>/dev/null || true
    mkdir -p "$(dirname "$dest")"
    cp -al "$template" "$dest"
    rm -f "$dest/.qm-template-complete"
    local f
    for f in "$dest"/*.reg "$dest"/drive_c/windows/*.ini \
             "$dest/.update-timestamp" "$dest/wineserver"; do
        [ -f "$f" ] || continue
        cp -p --remove-destination "$template/${f#"$dest"/}" "$f"
    done
}

case "${1:-}" in
    template) ensure_template ;;
    clone)
        [ $# -eq 2 ] || { echo "usage: $0 clone DEST" >&2; exit 2; }
        clone "$2" ;;
    path) echo "$template" ;;
    *) echo "usage: $0 template | clone DEST | path" >&2; exit 2 ;;
esac
