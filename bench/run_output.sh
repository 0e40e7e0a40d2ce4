#!/usr/bin/env bash
# ApplyPPF -o OUT against copying the image first and patching the copy in
# place, measured side by side in one run.
#
#   bench/run_output.sh [WORKDIR]      (default: build/bench)
#
# On the benchmark's 700 MiB sparse image and patch (bench/gen.cpp, as
# bench/run.sh makes them), and on a 700 MiB image written whole (the raw
# CD image of gen.cpp raw, with its patch), each round times
#   copy+apply  cp --reflink=auto IMAGE OUT, then ApplyPPF OUT PATCH
#   -o          ApplyPPF -o OUT IMAGE PATCH
# with OUT removed and the disk synced before each, the page cache warm. Both
# end with OUT flushed to disk (ApplyPPF flushes what it writes). It checks
# that both give the same OUT and leave IMAGE as it was, and reports median
# and minimum of REPS rounds (default 9) and the ratio of -o to copy+apply in
# the same round. Environment: REPS, RECORDS, IMAGE_MIB; DENSE=0 skips the
# image written whole.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:-$root/build/bench}"
reps="${REPS:-9}"
records="${RECORDS:-40000}"
image_mib="${IMAGE_MIB:-700}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# shellcheck source=common.sh
source "$root/bench/common.sh"
need g++ cp cmp md5sum sync

applyppf="$root/build/native/ApplyPPF"
echo "== building"
build_native applyppf
build_gen

cd "$work"

copy_then_apply() { cp --reflink=auto "$1" out.img && "$applyppf" out.img "$2"; }

# compare NAME IMAGE PATCH: the rounds on one image; prints its figures.
compare() {
    local name="$1" image="$2" patch="$3" round a b sum
    local -a t_copy=() t_out=()
    sum=$(md5sum <"$image")
    echo "== $name: $reps rounds, the two interleaved"
    for round in $(seq 0 "$reps"); do
        rm -f out.img
        sync
        a=$(run_timed copy_then_apply "$image" "$patch")
        mv out.img expected.img
        sync
        b=$(run_timed "$applyppf" -o out.img "$image" "$patch")
        if [ "$round" -eq 0 ]; then
            cmp -s out.img expected.img || { echo "bench: -o gives another OUT" >&2; exit 1; }
            [ "$(md5sum <"$image")" = "$sum" ] || { echo "bench: -o changed the image" >&2; exit 1; }
            echo "   warm-up round done, both results identical, the image unchanged"
            continue
        fi
        t_copy+=("$a")
        t_out+=("$b")
        echo "   round $round: copy+apply $a us, -o $b us"
    done
    rm -f out.img expected.img
    local ratio
    ratio=$(paired t_out t_copy)
    printf '%-28s %12s %10s %8s\n' "$name" "median (ms)" "min (ms)" "ratio"
    printf '%-28s %12s %10s %8s\n' "  cp --reflink=auto + apply" "$(ms "$(median "${t_copy[@]}")")" \
        "$(ms "$(minimum "${t_copy[@]}")")" "1.00x"
    printf '%-28s %12s %10s %8s\n' "  ApplyPPF -o" "$(ms "$(median "${t_out[@]}")")" \
        "$(ms "$(minimum "${t_out[@]}")")" "$(printf '%.2fx' "$ratio")"
    echo "goal: -o at most 1.1x of copy+apply: $(printf '%.2fx' "$ratio")"
    echo
}

echo "== making a ${image_mib} MiB sparse image and a patch of $records records"
./ppf_bench_gen orig.img bench.ppf "$records" "$image_mib"
compare "sparse image" orig.img bench.ppf

[ "${DENSE:-1}" = 0 ] && exit 0
echo "== making a ${image_mib} MiB image written whole and a patch of $records records"
./ppf_bench_gen raw.img raw.ppf "$records" "$image_mib" raw
compare "image written whole" raw.img raw.ppf
