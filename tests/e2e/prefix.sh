#!/usr/bin/env bash
# Wine prefixes for the end-to-end tests.
#
#   prefix.sh template        ensure the booted 32-bit template prefix
#   prefix.sh clone DEST      ensure the template, then clone it into DEST
#                             (DEST must not exist or be empty)
#   prefix.sh path            print the template's path
#
# The template lives in build/wine/template (QM_WINE_TEMPLATE overrides it).
# It is booted once, gets Managed=N (without it hiding a captioned window
# takes 2 s under Xvfb) and the standard fonts, and is marked complete last.
# The marker holds the Wine version and the wine.inf time stamp it was booted
# with: after a Wine update a new template is booted, since an old one would
# make every clone update itself at its first start.
#
# A flock next to the template serialises the boot: parallel callers wait for
# one boot instead of booting twice, and clones (shared lock) never copy a
# template that is being replaced. A complete template costs a stat.
#
# A clone is a hard-link copy (cp -al; a full copy on another file system) in
# which the files that Wine rewrites in place are real copies, so a test's
# prefix never changes the template: the registry files,
# drive_c/windows/*.ini, .update-timestamp, and "wineserver", which names the
# server's private directory under $TMPDIR (or /tmp). A caller that sets
# TMPDIR gets that directory inside its own tree.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
template="${QM_WINE_TEMPLATE:-$root/build/wine/template}"
marker="$template/.qm-template-complete"
lockfile="$template.lock"

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win32
unset WINESERVER WINELOADER 2>/dev/null || true

log() { echo "prefix.sh: $*" >&2; }

wine_stamp() {
    local inf
    inf="$(stat -c %Y /usr/share/wine/wine.inf 2>/dev/null || echo none)"
    echo "$(wine --version 2>/dev/null || echo unknown) $inf"
}

template_ok() { [ -f "$marker" ] && [ "$(cat "$marker")" = "$(wine_stamp)" ]; }

boot_template() {
    local tmp="$template.boot.$$"
    rm -rf "$tmp" "$tmp.srv"
    local t0=$SECONDS
    log "booting a new template prefix in $template"
    # English, no display, a private server directory: the same for every caller.
    local -a boot_env=(env -u DISPLAY -u LC_ALL -u LC_MESSAGES -u LC_CTYPE -u LANGUAGE -u LOCPATH
                       LANG=C.UTF-8 TMPDIR="$tmp.srv" WINEPREFIX="$tmp")
    mkdir -p "$tmp.srv"
    # Only this prefix's wineserver is stopped on failure or interruption.
    trap 'WINEPREFIX="$tmp" TMPDIR="$tmp.srv" wineserver -k >/dev/null 2>&1 || true; rm -rf "$tmp" "$tmp.srv"' EXIT
    "${boot_env[@]}" wineboot -i >/dev/null 2>&1
    "${boot_env[@]}" wineserver -w
    "${boot_env[@]}" wine reg add 'HKCU\Software\Wine\X11 Driver' \
        /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    "${boot_env[@]}" wineserver -w
    mkdir -p "$tmp/drive_c/windows/Fonts"
    cp -f /usr/share/wine/fonts/* "$tmp/drive_c/windows/Fonts/"
    grep -q '"Managed"="N"' "$tmp/user.reg" || { log "Managed=N did not reach user.reg"; exit 1; }
    [ -f "$tmp/drive_c/windows/system32/kernel32.dll" ] || { log "boot left no system32"; exit 1; }
    rm -rf "$template" "$tmp.srv"
    mv "$tmp" "$template"
    # Written last: a template without it is incomplete and booted again.
    wine_stamp >"$marker"
    trap - EXIT
    log "template ready after $((SECONDS - t0)) s"
}

ensure_template() {
    template_ok && return 0
    mkdir -p "$(dirname "$template")"
    exec 9>"$lockfile"
    flock 9
    # Another caller may have finished while this one waited.
    template_ok || boot_template
    flock -u 9
    exec 9>&-
}

clone() {
    local dest="$1"
    if [ -e "$dest" ] && [ -n "$(ls -A "$dest" 2>/dev/null)" ]; then
        log "clone target $dest exists and is not empty"
        exit 2
    fi
    rmdir "$dest" 2>/dev/null || true
    mkdir -p "$(dirname "$dest")"
    while :; do
        ensure_template
        exec 8>"$lockfile"
        flock -s 8
        if template_ok; then break; fi
        flock -u 8
        exec 8>&-
    done
    if ! cp -al "$template" "$dest" 2>/dev/null; then
        rm -rf "$dest"
        cp -a "$template" "$dest"
    fi
    rm -f "$dest/.qm-template-complete"
    local f
    for f in "$dest"/*.reg "$dest"/drive_c/windows/*.ini \
             "$dest/.update-timestamp" "$dest/wineserver"; do
        [ -f "$f" ] || continue
        cp -p --remove-destination "$template/${f#"$dest"/}" "$f"
    done
    flock -u 8
    exec 8>&-
}

case "${1:-}" in
    template) ensure_template ;;
    clone)
        [ $# -eq 2 ] || { echo "usage: $0 clone DEST" >&2; exit 2; }
        clone "$2" ;;
    path) echo "$template" ;;
    *) echo "usage: $0 template | clone DEST | path" >&2; exit 2 ;;
esac
