#!/usr/bin/env bash
# ApplyPPF's apply speed and memory against the least possible work and
# against xdelta3, measured side by side in one run.
#
#   bench/run.sh [WORKDIR]      (default: build/bench)
#
# Builds a 700 MiB sparse image and a PPF 3.0 patch of 40,000 records (200 to
# 255 bytes, scattered, in runs of adjacent records), then times, on a fresh
# sparse copy of the image each time and with everything in the page cache:
#   limit     one pwritev per run of adjacent bytes, no checks (bench/limit.cpp)
#   ApplyPPF  the native program, all checks included
#   xdelta3   xdelta3 -d producing the same patched image from a delta
# and reports median and minimum of REPS rounds (default 9), each tool's ratio
# to the limit in the same round, and the peak memory (max RSS) of each.
#
# Then the CD sector figures, on a raw image of the same size (Mode 2 Form 1
# sectors with matching codes, written whole) and the same kind of patch:
#   ApplyPPF -s   the whole-image scan, beside md5sum of the same file
#   ApplyPPF      plain apply, and apply with -e, each on a fresh copy
# Environment: REPS, RECORDS, IMAGE_MIB; CD=0 skips the CD sector figures.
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
need g++ xdelta3 /usr/bin/time cmp md5sum taskset

applyppf="$root/build/native/ApplyPPF"
echo "== building"
build_native applyppf
build_gen
g++ -O2 -std=c++17 -o "$work/ppf_bench_limit" "$root/bench/limit.cpp"

cd "$work"
echo "== making a ${image_mib} MiB sparse image and a patch of $records records"
./ppf_bench_gen orig.img bench.ppf "$records" "$image_mib"

# The reference result, and the delta that makes the same image.
cp --sparse=always orig.img patched.img
./ppf_bench_limit patched.img bench.ppf
echo "== making the xdelta3 delta (not timed)"
xdelta3 -e -f -s orig.img patched.img delta.xd3
ls -l bench.ppf delta.xd3 | awk '{ print "   " $5 " bytes  " $9 }'

fresh() { rm -f work.img; cp --sparse=always orig.img work.img; }

t_limit=()
t_ours=()
t_xdelta=()
# The writes of the last fresh copy reach the disk before each timed run.
run_synced() { sync; run_timed "$@"; }

echo "== timing, $reps rounds, tools interleaved"
# One warm-up round brings the tools and files into the page cache.
for round in $(seq 0 "$reps"); do
    fresh
    a=$(run_synced ./ppf_bench_limit work.img bench.ppf)
    cmp -s work.img patched.img || { echo "bench: limit result differs" >&2; exit 1; }

    fresh
    b=$(run_synced "$applyppf" work.img bench.ppf)
    cmp -s work.img patched.img || { echo "bench: ApplyPPF result differs" >&2; exit 1; }

    rm -f out.img
    c=$(run_synced xdelta3 -d -f -s orig.img delta.xd3 out.img)
    cmp -s out.img patched.img || { echo "bench: xdelta3 result differs" >&2; exit 1; }
    if [ "$round" -eq 0 ]; then
        echo "   warm-up round done, all three results identical"
        continue
    fi
    t_limit+=("$a")
    t_ours+=("$b")
    t_xdelta+=("$c")
    echo "   round $round: limit $a us, ApplyPPF $b us, xdelta3 $c us"
done
rm -f out.img

r_ours=$(paired t_ours t_limit)
r_xdelta=$(paired t_xdelta t_limit)

fresh
rss_ours=$(/usr/bin/time -f %M "$applyppf" work.img bench.ppf 2>&1 >/dev/null | tail -1)
cmp -s work.img patched.img || { echo "bench: ApplyPPF result differs" >&2; exit 1; }
fresh
rss_limit=$(/usr/bin/time -f %M ./ppf_bench_limit work.img bench.ppf 2>&1 >/dev/null | tail -1)
cmp -s work.img patched.img || { echo "bench: limit result differs" >&2; exit 1; }
rm -f out.img
rss_xdelta=$(/usr/bin/time -f %M xdelta3 -d -f -s orig.img delta.xd3 out.img 2>&1 >/dev/null | tail -1)
cmp -s out.img patched.img || { echo "bench: xdelta3 result differs" >&2; exit 1; }
rm -f out.img work.img

echo
echo "== results ($reps rounds, page cache warm, $(nproc) cores)"
printf '%-10s %12s %10s %12s %14s\n' "tool" "median (ms)" "min (ms)" "vs limit" "max RSS (MiB)"
printf '%-10s %12s %10s %12s %14s\n' limit "$(ms "$(median "${t_limit[@]}")")" "$(ms "$(minimum "${t_limit[@]}")")" \
    "1.00x" "$(mib "$rss_limit")"
printf '%-10s %12s %10s %12s %14s\n' ApplyPPF "$(ms "$(median "${t_ours[@]}")")" "$(ms "$(minimum "${t_ours[@]}")")" \
    "$(printf '%.2fx' "$r_ours")" "$(mib "$rss_ours")"
printf '%-10s %12s %10s %12s %14s\n' xdelta3 "$(ms "$(median "${t_xdelta[@]}")")" "$(ms "$(minimum "${t_xdelta[@]}")")" \
    "$(printf '%.2fx' "$r_xdelta")" "$(mib "$rss_xdelta")"
echo "(vs limit: median over the rounds of each round's time divided by the limit's time in that round)"
echo
echo "goals: ApplyPPF within 1.25x of the limit: $(printf '%.2fx' "$r_ours");" \
     "peak memory under 16 MiB: $(mib "$rss_ours") MiB"

[ "${CD:-1}" = 0 ] && exit 0

echo
echo "== CD sectors: a ${image_mib} MiB raw Mode 2 image and a patch of $records records"
./ppf_bench_gen raw.img raw.ppf "$records" "$image_mib" raw
"$applyppf" -s raw.img >/dev/null || { echo "bench: the raw image is not consistent" >&2; exit 1; }
fresh_raw() { rm -f work_raw.img; cp raw.img work_raw.img; sync; }
t_scan=()
t_scan1=()
t_md5=()
t_plain=()
t_mend=()
for round in $(seq 0 "$reps"); do
    a=$(run_timed "$applyppf" -s raw.img)
    a1=$(run_timed taskset -c 0 "$applyppf" -s raw.img)
    b=$(run_timed md5sum raw.img)
    fresh_raw
    c=$(run_timed "$applyppf" work_raw.img raw.ppf)
    if [ "$round" -eq 0 ]; then
        # A plain apply leaves what the limit program writes.
        cp raw.img plain_raw.img
        ./ppf_bench_limit plain_raw.img raw.ppf
    fi
    cmp -s work_raw.img plain_raw.img || { echo "bench: plain apply result differs" >&2; exit 1; }
    fresh_raw
    d=$(run_timed "$applyppf" -e work_raw.img raw.ppf)
    if [ "$round" -eq 0 ]; then
        # The result holds the patch (apart from the codes -e recomputed).
        check=$("$applyppf" -c -e work_raw.img raw.ppf)
        case "$check" in
            *"already holds this patch"*) ;;
            *) echo "bench: apply -e result is not the patched image" >&2; exit 1 ;;
        esac
        mv work_raw.img mended_raw.img
        echo "   warm-up round done"
        continue
    fi
    cmp -s work_raw.img mended_raw.img || { echo "bench: apply -e results differ" >&2; exit 1; }
    t_scan+=("$a")
    t_scan1+=("$a1")
    t_md5+=("$b")
    t_plain+=("$c")
    t_mend+=("$d")
    echo "   round $round: -s $a us, -s on one core $a1 us, md5sum $b us, apply $c us, apply -e $d us"
done
r_scan=$(paired t_scan t_md5)
r_mend=$(paired t_mend t_scan)
r_mend1=$(paired t_mend t_scan1)
fresh_raw
rss_mend=$(/usr/bin/time -f %M "$applyppf" -e work_raw.img raw.ppf 2>&1 >/dev/null | tail -1)
cmp -s work_raw.img mended_raw.img || { echo "bench: apply -e results differ" >&2; exit 1; }
rss_scan=$(/usr/bin/time -f %M "$applyppf" -s raw.img 2>&1 >/dev/null | tail -1)
rm -f work_raw.img mended_raw.img plain_raw.img
echo
echo "== CD sector results ($reps rounds, page cache warm, $(nproc) cores)"
printf '%-16s %12s %10s %14s\n' "run" "median (ms)" "min (ms)" "max RSS (MiB)"
printf '%-16s %12s %10s %14s\n' "ApplyPPF -s" "$(ms "$(median "${t_scan[@]}")")" "$(ms "$(minimum "${t_scan[@]}")")" "$(mib "$rss_scan")"
printf '%-16s %12s %10s %14s\n' "-s on one core" "$(ms "$(median "${t_scan1[@]}")")" "$(ms "$(minimum "${t_scan1[@]}")")" "-"
printf '%-16s %12s %10s %14s\n' "md5sum" "$(ms "$(median "${t_md5[@]}")")" "$(ms "$(minimum "${t_md5[@]}")")" "-"
printf '%-16s %12s %10s %14s\n' "apply" "$(ms "$(median "${t_plain[@]}")")" "$(ms "$(minimum "${t_plain[@]}")")" "-"
printf '%-16s %12s %10s %14s\n' "apply -e" "$(ms "$(median "${t_mend[@]}")")" "$(ms "$(minimum "${t_mend[@]}")")" "$(mib "$rss_mend")"
echo
echo "goals: -s no slower than md5sum: $(printf '%.2fx' "$r_scan") of it;" \
     "apply -e at most 0.25x of the scan: $(printf '%.2fx' "$r_mend")" \
     "($(printf '%.2fx' "$r_mend1") of the scan on one core);" \
     "peak memory under 16 MiB: $(mib "$rss_mend") MiB"
