#!/usr/bin/env bash
# ApplyPPF -s with its checksums (size, CRC32, MD5, SHA-1 and the sector
# scan, from one read of the image) against md5sum alone on the same file.
#
#   bench/run_sums.sh [WORKDIR]      (default: build/bench)
#
# Makes a 700 MiB raw image of Mode 2 Form 1 sectors with matching codes
# (bench/gen.cpp raw), checks once that -s prints what rhash computes, then
# times per round, interleaved and with the page cache warm:
#   ApplyPPF -s   the native program (libcrypto's MD5 and SHA-1)
#   md5sum        coreutils, MD5 alone
#   rhash         rhash --crc32 --md5 --sha1, the same three sums, for scale
# and reports median and minimum of REPS rounds (default 9), -s's time
# divided by md5sum's in the same round (median over the rounds), and the
# peak memory (max RSS) of -s. Environment: REPS, IMAGE_MIB.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:-$root/build/bench}"
reps="${REPS:-9}"
image_mib="${IMAGE_MIB:-700}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# shellcheck source=common.sh
source "$root/bench/common.sh"
need g++ /usr/bin/time md5sum rhash

applyppf="$root/build/native/ApplyPPF"
echo "== building"
build_native applyppf
build_gen

cd "$work"
echo "== making a ${image_mib} MiB raw Mode 2 image"
./ppf_bench_gen sums.img sums.ppf 1000 "$image_mib" raw >/dev/null
rm -f sums.ppf

# The figures -s prints are rhash's.
out="$("$applyppf" -s sums.img)"
mine="$(printf '%s\n' "$out" | sed -n 's/^  \(CRC32\|MD5\|SHA-1\): *//p' | tr '\n' ' ')"
theirs="$(rhash --printf='%c %m %h ' sums.img)"
[ "$mine" = "$theirs" ] || { echo "bench: -s says \"$mine\", rhash \"$theirs\"" >&2; exit 1; }
printf '%s\n' "$out" | grep -q '^All .* data sectors have matching' || { echo "bench: the image is not consistent" >&2; exit 1; }

t_scan=()
t_md5=()
t_rhash=()
echo "== timing, $reps rounds, tools interleaved (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
for round in $(seq 0 "$reps"); do
    a=$(run_timed "$applyppf" -s sums.img)
    b=$(run_timed md5sum sums.img)
    c=$(run_timed rhash --crc32 --md5 --sha1 sums.img)
    if [ "$round" -eq 0 ]; then
        echo "   warm-up round done"
        continue
    fi
    t_scan+=("$a")
    t_md5+=("$b")
    t_rhash+=("$c")
    echo "   round $round: -s $a us, md5sum $b us, rhash $c us"
done
r_scan=$(paired t_scan t_md5)
r_rhash=$(paired t_rhash t_md5)
# One more run each for the peak memory and the processor time (user and
# system, all threads): on a machine whose cores other programs keep busy,
# -s can only run as fast as its share of them allows.
usage_of() { /usr/bin/time -f '%M %U %S' "$@" 2>&1 >/dev/null | tail -1; }
read -r rss_scan user_scan sys_scan <<<"$(usage_of "$applyppf" -s sums.img)"
read -r rss_md5 user_md5 sys_md5 <<<"$(usage_of md5sum sums.img)"
cpu() { awk -v u="$1" -v s="$2" 'BEGIN { printf "%.2f", u + s }'; }
rm -f sums.img

echo
echo "== results ($reps rounds, page cache warm, $(nproc) cores, load average after: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-14s %12s %10s %12s %14s %10s\n' "run" "median (ms)" "min (ms)" "vs md5sum" "max RSS (MiB)" "cpu (s)"
printf '%-14s %12s %10s %12s %14s %10s\n' "ApplyPPF -s" "$(ms "$(median "${t_scan[@]}")")" "$(ms "$(minimum "${t_scan[@]}")")" \
    "$(printf '%.2fx' "$r_scan")" "$(mib "$rss_scan")" "$(cpu "$user_scan" "$sys_scan")"
printf '%-14s %12s %10s %12s %14s %10s\n' md5sum "$(ms "$(median "${t_md5[@]}")")" "$(ms "$(minimum "${t_md5[@]}")")" \
    "1.00x" "$(mib "$rss_md5")" "$(cpu "$user_md5" "$sys_md5")"
printf '%-14s %12s %10s %12s %14s %10s\n' rhash "$(ms "$(median "${t_rhash[@]}")")" "$(ms "$(minimum "${t_rhash[@]}")")" \
    "$(printf '%.2fx' "$r_rhash")" "-" "-"
echo "steal and idle time meanwhile (vmstat): $(vmstat 1 2 | tail -1 | awk '{ print "st " $17 "%, id " $15 "%" }')"
echo
echo "goals: -s with its checksums at most 1.1x of md5sum: $(printf '%.2fx' "$r_scan");" \
     "peak memory under 16 MiB: $(mib "$rss_scan") MiB"
