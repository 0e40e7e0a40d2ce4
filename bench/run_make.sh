#!/usr/bin/env bash
# MakePPF's speed and memory against the least possible work (reading both
# images and comparing every byte) and against xdelta3 -e, measured side by
# side in one run.
#
#   bench/run_make.sh [WORKDIR]      (default: build/bench)
#
# Makes a pair of IMAGE_MIB (700) MiB images of non-zero data, the modified one
# with STRETCHES (40,000) changed stretches of 200 to 255 bytes, then times,
# with both images in the page cache, interleaved per round:
#   limit     reads both in page-aligned 1 MiB blocks, compares every byte,
#             then writes and flushes a file of the patch's size, as MakePPF
#             must before its patch replaces PATCH (bench/compare_limit.cpp)
#   MakePPF   the native program with its defaults (undo data, validation
#             block, least-size placement, sector check), writing its patch
#   xdelta3   xdelta3 -e making a delta of the same pair
# It reports median and minimum of REPS rounds (default 5), each tool's ratio
# to the limit in the same round, and the peak memory (max RSS) of each. The
# patch is checked once: ApplyPPF applied to a copy of ORIGINAL gives MODIFIED.
# Environment: REPS, STRETCHES, IMAGE_MIB.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:-$root/build/bench}"
reps="${REPS:-5}"
stretches="${STRETCHES:-40000}"
image_mib="${IMAGE_MIB:-700}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# shellcheck source=common.sh
source "$root/bench/common.sh"
need g++ xdelta3 /usr/bin/time cmp

makeppf="$root/build/native/MakePPF"
applyppf="$root/build/native/ApplyPPF"
echo "== building"
build_native makeppf applyppf
g++ -O2 -std=c++17 -o "$work/ppf_bench_make_gen" "$root/bench/make_gen.cpp"
g++ -O2 -std=c++17 -o "$work/ppf_bench_compare_limit" "$root/bench/compare_limit.cpp"

cd "$work"
echo "== making a pair of ${image_mib} MiB images with $stretches changed stretches"
./ppf_bench_make_gen orig.img mod.img "$stretches" "$image_mib"

echo "== checking MakePPF's patch once with ApplyPPF"
"$makeppf" orig.img mod.img make.ppf
cp orig.img check.img
"$applyppf" check.img make.ppf >/dev/null
cmp -s check.img mod.img || { echo "bench: the patch does not give MODIFIED" >&2; exit 1; }
rm -f check.img
patch_bytes=$(stat -c %s make.ppf)

t_limit=()
t_ours=()
t_xdelta=()
echo "== timing, $reps rounds, tools interleaved"
# One warm-up round brings the tools and files into the page cache.
for round in $(seq 0 "$reps"); do
    a=$(run_timed ./ppf_bench_compare_limit orig.img mod.img limit.out "$patch_bytes")
    b=$(run_timed "$makeppf" orig.img mod.img make.ppf)
    c=$(run_timed xdelta3 -e -f -s orig.img mod.img delta.xd3)
    if [ "$round" -eq 0 ]; then
        echo "   warm-up round done"
        continue
    fi
    t_limit+=("$a")
    t_ours+=("$b")
    t_xdelta+=("$c")
    echo "   round $round: limit $a us, MakePPF $b us, xdelta3 $c us"
done
ls -l make.ppf delta.xd3 | awk '{ print "   " $5 " bytes  " $9 }'

r_ours=$(paired t_ours t_limit)
r_xdelta=$(paired t_xdelta t_limit)
r_speedup=$(paired t_xdelta t_ours)

rss_limit=$(rss ./ppf_bench_compare_limit orig.img mod.img limit.out "$patch_bytes")
rss_ours=$(rss "$makeppf" orig.img mod.img make.ppf)
rss_xdelta=$(rss xdelta3 -e -f -s orig.img mod.img delta.xd3)

echo
echo "== results ($reps rounds, page cache warm, $(nproc) cores)"
printf '%-10s %12s %10s %12s %14s\n' "tool" "median (ms)" "min (ms)" "vs limit" "max RSS (MiB)"
printf '%-10s %12s %10s %12s %14s\n' limit "$(ms "$(median "${t_limit[@]}")")" "$(ms "$(minimum "${t_limit[@]}")")" \
    "1.00x" "$(mib "$rss_limit")"
printf '%-10s %12s %10s %12s %14s\n' MakePPF "$(ms "$(median "${t_ours[@]}")")" "$(ms "$(minimum "${t_ours[@]}")")" \
    "$(printf '%.2fx' "$r_ours")" "$(mib "$rss_ours")"
printf '%-10s %12s %10s %12s %14s\n' xdelta3 "$(ms "$(median "${t_xdelta[@]}")")" "$(ms "$(minimum "${t_xdelta[@]}")")" \
    "$(printf '%.2fx' "$r_xdelta")" "$(mib "$rss_xdelta")"
echo "(vs limit: median over the rounds of each round's time divided by the limit's time in that round)"
echo
echo "goals: MakePPF within 1.25x of the limit: $(printf '%.2fx' "$r_ours");" \
     "at least 10x faster than xdelta3 -e: $(printf '%.1fx' "$r_speedup");" \
     "peak memory under 16 MiB: $(mib "$rss_ours") MiB"
