# Sourced by bench/run_shapes.sh: the Windows programs of build/win32 under
# Wine beside the native programs, on fresh copies in the same rounds.
# Uses root, work, reps, native and the helpers of run_shapes.sh; WIN32_DIR
# (default build/win32) names the folder of the Windows programs.
win="${WIN32_DIR:-$root/build/win32}"

# wine_start: a prefix of the bench's own (cloned from the tests' template)
# and a wineserver that stays up between the runs.
wine_start() {
    export WINEPREFIX="$work/wine-prefix" WINEDEBUG=-all WINEARCH=win32
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    [ -f "$WINEPREFIX/system.reg" ] || bash "$root/tests/e2e/prefix.sh" clone "$WINEPREFIX" >/dev/null
    wineserver -p
    wine "$win/ApplyPPF.exe" -h >/dev/null 2>&1 || true
}

wine_stop() { wineserver -k >/dev/null 2>&1 || true; }

# wine_pair NAME MODE IMAGE REFERENCE ARGS...: ApplyPPF.exe ARGS against
# ApplyPPF ARGS; with MODE (always, never) each run gets a fresh copy of
# IMAGE as work.img and its result must equal REFERENCE; with MODE "-" the
# files are only read.
wine_pair() {
    local name=$1 mode=$2 image=$3 reference=$4 round a b
    shift 4
    local t_wine=() t_native=()
    for round in $(seq 0 "$reps"); do
        [ "$mode" = - ] || fresh "$mode" "$image"
        a=$(run_timed wine "$win/ApplyPPF.exe" "$@")
        [ "$mode" = - ] || same work.img "$reference" "ApplyPPF.exe, $name"
        [ "$mode" = - ] || fresh "$mode" "$image"
        b=$(run_timed "$native/ApplyPPF" "$@")
        [ "$mode" = - ] || same work.img "$reference" "ApplyPPF, $name"
        [ "$round" -eq 0 ] && continue
        t_wine+=("$a"); t_native+=("$b")
    done
    [ "$mode" = - ] || fresh "$mode" "$image"
    local peak; peak=$(mib "$(rss wine "$win/ApplyPPF.exe" "$@")")
    header "$name"
    row "ApplyPPF (native)" t_native "1.00x" "-"
    row "ApplyPPF.exe (Wine)" t_wine "$(printf '%.2fx' "$(paired t_wine t_native)")" "$peak"
}

# wine_make ORIGINAL MODIFIED: MakePPF.exe against MakePPF; both patches must
# be the same bytes and give MODIFIED.
wine_make() {
    local round a b
    local t_wine=() t_native=()
    for round in $(seq 0 "$reps"); do
        a=$(run_timed wine "$win/MakePPF.exe" "$1" "$2" wine.ppf)
        b=$(run_timed "$native/MakePPF" "$1" "$2" native.ppf)
        cmp -s wine.ppf native.ppf || { echo "bench: MakePPF.exe and MakePPF made different patches" >&2; exit 1; }
        [ "$round" -eq 0 ] && continue
        t_wine+=("$a"); t_native+=("$b")
    done
    cp "$1" work.img
    "$native/ApplyPPF" work.img wine.ppf >/dev/null
    same work.img "$2" "MakePPF.exe's patch"
    local peak; peak=$(mib "$(rss wine "$win/MakePPF.exe" "$1" "$2" wine.ppf)")
    header "make ($(stat -c %s "$1") bytes)"
    row "MakePPF (native)" t_native "1.00x" "-"
    row "MakePPF.exe (Wine)" t_wine "$(printf '%.2fx' "$(paired t_wine t_native)")" "$peak"
    rm -f work.img wine.ppf native.ppf
}

wine_cases() {
    if ! command -v wine >/dev/null || [ ! -f "$win/ApplyPPF.exe" ]; then
        echo "== wine: skipped (no wine, or no build/win32)"
        return
    fi
    local records="${RECORDS:-40000}" size="${IMAGE_MIB:-700}"
    local tiny="${TINY_RECORDS:-2000000}" tiny_mib="${TINY_MIB:-700}"
    wine_start
    echo "== wine: the Windows programs beside the native ones"
    ./ppf_bench_gen main.img main.ppf "$records" "$size" >/dev/null
    fresh always main.img; ./ppf_bench_limit work.img main.ppf; mv work.img main.ref
    wine_pair "apply, $records records" always main.img main.ref work.img main.ppf
    ./ppf_bench_gen tiny.img tiny.ppf "$tiny" "$tiny_mib" sparse 1 4 >/dev/null
    fresh always tiny.img; ./ppf_bench_limit work.img tiny.ppf; mv work.img tiny.ref
    wine_pair "apply, $tiny tiny records, full copy" never tiny.img tiny.ref work.img tiny.ppf
    rm -f main.img main.ppf main.ref tiny.img tiny.ppf tiny.ref work.img
    ./ppf_bench_gen raw.img raw.ppf "$records" "$size" raw >/dev/null
    wine_pair "-s on a raw image" - raw.img - -s raw.img
    rm -f raw.img raw.ppf
    ./ppf_bench_make_gen orig.img mod.img "${STRETCHES:-40000}" "$size" >/dev/null
    wine_make orig.img mod.img
    rm -f orig.img mod.img
    wine_stop
}
