#!/usr/bin/env bash
# ApplyPPF and MakePPF on the patch shapes beyond the main benchmarks, and the
# Windows programs under Wine beside the native ones.
#
#   bench/run_shapes.sh [WORKDIR]      (default: build/bench)
#
# Cases (CASES, default "tiny dvd sheet wine"); every result image is compared with
# a reference made by the limit program, every patch made is applied back:
#   tiny  TINY_RECORDS (2,000,000) records of 1 to 4 bytes scattered over a
#         TINY_MIB (700) MiB sparse image, applied to a sparse copy and to a
#         full (non-sparse) copy, against the limit (bench/limit.cpp)
#   dvd   DVD_RECORDS (200,000) records of 200 to 255 bytes over a DVD_MIB
#         (4505, 4.4 GiB) MiB sparse image against the limit; MakePPF on a
#         DVD_MIB pair with as many changed stretches against the compare
#         limit (bench/compare_limit.cpp)
#   sheet the main patch shape (RECORDS, 40,000) on a disc of SHEET_MIB (588,
#         262,144 raw sectors) applied to the disc merged into one file and
#         through a CUE sheet of its data track and 20 audio tracks of 8,000
#         sectors each (21 files), each on fresh full copies; both flush
#   wine  where Wine and build/win32 are there: ApplyPPF.exe against the
#         native ApplyPPF on the main shape (RECORDS, 40,000, over IMAGE_MIB,
#         700) and on the tiny shape (full copy), MakePPF.exe against MakePPF
#         (STRETCHES, 40,000, over IMAGE_MIB), ApplyPPF.exe -s against
#         ApplyPPF -s on a raw image of IMAGE_MIB; the wineserver is kept
#         running, so start-up is that of a warm Wine; WIN32_DIR names
#         another folder of Windows programs to measure
# REPS (default 5) rounds each, tools interleaved; median, minimum, the paired
# ratio (median of the per-round ratios) and the peak memory (max RSS).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:-$root/build/bench}"
reps="${REPS:-5}"
cases="${CASES:-tiny dvd sheet wine}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# shellcheck source=common.sh
source "$root/bench/common.sh"
need g++ /usr/bin/time cmp

native="$root/build/native"
echo "== building"
build_native applyppf makeppf
build_gen
g++ -O2 -std=c++17 -o "$work/ppf_bench_limit" "$root/bench/limit.cpp"
g++ -O2 -std=c++17 -o "$work/ppf_bench_make_gen" "$root/bench/make_gen.cpp"
g++ -O2 -std=c++17 -o "$work/ppf_bench_compare_limit" "$root/bench/compare_limit.cpp"
cd "$work"

# fresh MODE IMAGE: work.img, a copy of IMAGE, sparse (always) or full (never).
fresh() { rm -f work.img; cp --sparse="$1" "$2" work.img; sync; }

# same RESULT REFERENCE WHAT: stops when RESULT differs from REFERENCE.
same() { cmp -s "$1" "$2" || { echo "bench: $3: the result differs from the reference" >&2; exit 1; }; }

row() {  # row NAME TIMES_ARRAY RATIO RSS_KIB
    local -n times=$2
    printf '   %-40s %10s %10s %9s %10s\n' "$1" "$(ms "$(median "${times[@]}")")" \
        "$(ms "$(minimum "${times[@]}")")" "$3" "$4"
}
header() { printf '   %-40s %10s %10s %9s %10s\n' "$1" "median ms" "min ms" "ratio" "peak MiB"; }

# apply_case NAME IMAGE PATCH MODE: ApplyPPF against the limit on fresh copies.
apply_case() {
    local name=$1 image=$2 patch=$3 mode=$4 round a b
    fresh always "$image"
    ./ppf_bench_limit work.img "$patch"
    mv work.img "$name.ref"
    local t_limit=() t_ours=()
    for round in $(seq 0 "$reps"); do
        fresh "$mode" "$image"; a=$(run_timed ./ppf_bench_limit work.img "$patch")
        fresh "$mode" "$image"; b=$(run_timed "$native/ApplyPPF" work.img "$patch")
        same work.img "$name.ref" "ApplyPPF, $name"
        [ "$round" -eq 0 ] && continue
        t_limit+=("$a"); t_ours+=("$b")
    done
    fresh "$mode" "$image"
    local peak; peak=$(mib "$(rss "$native/ApplyPPF" work.img "$patch")")
    same work.img "$name.ref" "ApplyPPF, $name"
    header "$name ($mode copy)"
    row limit t_limit "1.00x" "-"
    row ApplyPPF t_ours "$(printf '%.2fx' "$(paired t_ours t_limit)")" "$peak"
}

# make_case NAME ORIGINAL MODIFIED: MakePPF against the compare limit.
make_case() {
    local name=$1 round a b
    local t_limit=() t_ours=()
    for round in $(seq 0 "$reps"); do
        a=$(run_timed ./ppf_bench_compare_limit "$2" "$3")
        b=$(run_timed "$native/MakePPF" "$2" "$3" "$name.ppf")
        # Every round's patch is the first one's (checked below).
        if [ "$round" -eq 0 ]; then cp "$name.ppf" "$name.first.ppf"; continue; fi
        cmp -s "$name.ppf" "$name.first.ppf" || { echo "bench: MakePPF, $name: the patch differs between rounds" >&2; exit 1; }
        t_limit+=("$a"); t_ours+=("$b")
    done
    local peak; peak=$(mib "$(rss "$native/MakePPF" "$2" "$3" "$name.ppf")")
    cp "$2" work.img
    "$native/ApplyPPF" work.img "$name.ppf" >/dev/null
    same work.img "$3" "MakePPF's patch, $name"
    rm -f work.img "$name.first.ppf"
    header "$name"
    row "compare limit" t_limit "1.00x" "-"
    row MakePPF t_ours "$(printf '%.2fx' "$(paired t_ours t_limit)")" "$peak"
}

tiny_case() {
    local records="${TINY_RECORDS:-2000000}" size="${TINY_MIB:-700}"
    echo "== tiny records: $records records of 1 to 4 bytes over $size MiB"
    ./ppf_bench_gen tiny.img tiny.ppf "$records" "$size" sparse 1 4
    apply_case tiny tiny.img tiny.ppf always
    apply_case tiny tiny.img tiny.ppf never
    rm -f tiny.ref work.img
}

dvd_case() {
    local records="${DVD_RECORDS:-200000}" size="${DVD_MIB:-4505}"
    echo "== DVD size: $records records of 200 to 255 bytes over $size MiB"
    ./ppf_bench_gen dvd.img dvd.ppf "$records" "$size"
    apply_case dvd dvd.img dvd.ppf always
    rm -f dvd.img dvd.ppf dvd.ref work.img
    echo "== DVD size: MakePPF on a $size MiB pair with $records changed stretches"
    ./ppf_bench_make_gen dvd_orig.img dvd_mod.img "$records" "$size"
    make_case dvd-make dvd_orig.img dvd_mod.img
    rm -f dvd_orig.img dvd_mod.img dvd-make.ppf
}

# sheet_case: one disc, merged and split by a sheet, the same patch.
sheet_case() {
    local records="${RECORDS:-40000}" size="${SHEET_MIB:-588}" audio=20 audio_sectors=8000
    echo "== CUE sheet: $records records over a $size MiB disc, merged and as 1 + $audio tracks"
    ./ppf_bench_gen disc.img disc.ppf "$records" "$size" raw
    local sectors=$(( (size << 20) / 2352 )) t first
    first=$((sectors - audio * audio_sectors))
    rm -rf split split_work && mkdir split
    {
        echo 'FILE "Disc (Track 01).bin" BINARY'
        echo '  TRACK 01 MODE2/2352'
        echo '    INDEX 01 00:00:00'
    } > split/disc.cue
    dd if=disc.img of="split/Disc (Track 01).bin" bs=2352 count="$first" status=none
    for t in $(seq 2 $((audio + 1))); do
        local n; n=$(printf '%02d' "$t")
        dd if=disc.img of="split/Disc (Track $n).bin" bs=2352 skip=$((first + (t - 2) * audio_sectors)) \
           count="$audio_sectors" status=none
        printf 'FILE "Disc (Track %s).bin" BINARY\n  TRACK %s AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n' \
            "$n" "$n" >> split/disc.cue
    done
    fresh never disc.img
    "$native/ApplyPPF" work.img disc.ppf >/dev/null
    mv work.img disc.ref
    fresh_split() { rm -rf split_work; cp -r split split_work; sync; }
    local round a b t_merged=() t_sheet=()
    for round in $(seq 0 "$reps"); do
        fresh never disc.img; a=$(run_timed "$native/ApplyPPF" work.img disc.ppf)
        same work.img disc.ref "ApplyPPF, merged disc"
        fresh_split; b=$(run_timed "$native/ApplyPPF" split_work/disc.cue disc.ppf)
        cat split_work/*.bin > joined.img
        same joined.img disc.ref "ApplyPPF, through the sheet"
        [ "$round" -eq 0 ] && continue
        t_merged+=("$a"); t_sheet+=("$b")
    done
    fresh never disc.img
    local merged_peak; merged_peak=$(mib "$(rss "$native/ApplyPPF" work.img disc.ppf)")
    fresh_split
    local peak; peak=$(mib "$(rss "$native/ApplyPPF" split_work/disc.cue disc.ppf)")
    # -s with its checksums: the merged disc against the sheet's 21 files
    # (every file summed on its own), interleaved; exit 0 or 3 both fine.
    local s_merged=() s_sheet=()
    for round in $(seq 0 "$reps"); do
        a=$(run_timed "$native/ApplyPPF" -s disc.img || true)
        b=$(run_timed "$native/ApplyPPF" -s split/disc.cue || true)
        [ "$round" -eq 0 ] && continue
        s_merged+=("$a"); s_sheet+=("$b")
    done
    header "sheet ($((audio + 1)) files, full copies)"
    row "merged disc" t_merged "1.00x" "$merged_peak"
    row "through the sheet" t_sheet "$(printf '%.2fx' "$(paired t_sheet t_merged)")" "$peak"
    row "-s, merged disc" s_merged "1.00x" ""
    row "-s, the sheet" s_sheet "$(printf '%.2fx' "$(paired s_sheet s_merged)")" ""
    rm -rf split split_work disc.img disc.ppf disc.ref joined.img work.img
}

# shellcheck source=wine.sh
source "$root/bench/wine.sh"

for c in $cases; do
    case "$c" in
        tiny) tiny_case ;;
        dvd) dvd_case ;;
        sheet) sheet_case ;;
        wine) wine_cases ;;
        *) echo "bench: unknown case $c (tiny, dvd, sheet, wine)" >&2; exit 1 ;;
    esac
done
