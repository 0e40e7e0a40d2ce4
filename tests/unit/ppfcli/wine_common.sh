# Sourced by the tools' Wine tests:  wine_setup NAME WORKDIR PROGRAM.exe...
# Checks that the programs and Wine are there, makes WORKDIR/files the current
# folder with copies of the programs, on a fresh clone of the shared template
# prefix (stopped again on exit), unattended and under a UTF-8 locale. Then
# `ok TEXT` and `bad TEXT` count results, `wine_summary` reports them and
# sets the exit status.
wine_setup() {
    local name="$1" work="$2" exe
    shift 2
    local root
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
    for exe in "$@"; do
        if [ ! -f "$exe" ]; then
            echo "$name: $exe does not exist; build the Windows programs first:" \
                 "cmake --preset win32 && cmake --build --preset win32" >&2
            exit 1
        fi
    done
    command -v wine >/dev/null || { echo "$name: wine is not installed (scripts/install-deps.sh)" >&2; exit 1; }

    rm -rf "$work"
    mkdir -p "$work/files"
    export WINEPREFIX="$work/prefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export WINEARCH=win32
    export DISPLAY=
    # Wine turns the UTF-8 command line into UTF-16 only under a UTF-8 locale.
    export LC_ALL=C.UTF-8
    unset APPLYPPF_PAUSE

    bash "$root/tests/e2e/prefix.sh" clone "$WINEPREFIX" || { echo "$name: prefix.sh clone failed" >&2; exit 1; }
    trap 'wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1' EXIT

    cp "$@" "$work/files/"
    cd "$work/files" || exit 1
    WINE_TEST_NAME="$name"
    passed=0
    failed=0
}

ok() { echo "ok:   $1"; passed=$((passed + 1)); }
bad() { echo "FAIL: $1"; failed=$((failed + 1)); }

wine_summary() {
    echo "$WINE_TEST_NAME: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
