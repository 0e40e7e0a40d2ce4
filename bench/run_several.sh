#!/usr/bin/env bash
# ApplyPPF with several patches in one run against the same patches applied
# one after the other, each run on a fresh full copy of the image.
#
#   bench/run_several.sh [WORKDIR]      (default: build/bench)
#
# Two patches of RECORDS (40,000) and RECORDS - 1,000 records over an
# IMAGE_MIB (64) MiB image; -f on both sides, as the generated patches share
# bytes. REPS (default 5) rounds, tools interleaved; median, minimum and the
# paired ratio of the one run to the sum of the two single runs; every result
# is compared with the single runs' result.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:-$root/build/bench}"
reps="${REPS:-5}"
records="${RECORDS:-40000}"
image_mib="${IMAGE_MIB:-64}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

# shellcheck source=common.sh
source "$root/bench/common.sh"
need g++ cmp

echo "== building"
build_native applyppf
build_gen
apply="$root/build/native/ApplyPPF"
cd "$work"

./ppf_bench_gen several.img several_a.ppf "$records" "$image_mib" >/dev/null
./ppf_bench_gen several_b.img several_b.ppf "$((records - 1000))" "$image_mib" >/dev/null
rm -f several_b.img

fresh() { rm -f work.img; cp --sparse=never several.img work.img; sync; }

singles=() together=()
for ((r = 0; r < reps; r++)); do
    fresh
    a=$(run_timed "$apply" -f work.img several_a.ppf 2>/dev/null)
    b=$(run_timed "$apply" -f work.img several_b.ppf 2>/dev/null)
    singles+=($((a + b)))
    mv work.img singles.img
    fresh
    together+=("$(run_timed "$apply" -f work.img several_a.ppf several_b.ppf 2>/dev/null)")
    cmp -s work.img singles.img || { echo "bench: the one run's result differs from the single runs'" >&2; exit 1; }
done

printf '   %-40s %10s %10s %9s\n' "case" "median ms" "min ms" "ratio"
printf '   %-40s %10s %10s %9s\n' "two single applies (sum)" "$(ms "$(median "${singles[@]}")")" \
    "$(ms "$(minimum "${singles[@]}")")" "1.00"
printf '   %-40s %10s %10s %9s\n' "one run of both" "$(ms "$(median "${together[@]}")")" \
    "$(ms "$(minimum "${together[@]}")")" "$(paired together singles)"
