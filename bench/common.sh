# Sourced by the benchmark scripts: timing and the summary arithmetic.

# need TOOL...: stops when a tool is missing.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
    done
}

# now_ns: a monotonic clock in nanoseconds.
now_ns() { date +%s%N; }

# run_timed COMMAND...: prints its wall time in microseconds.
run_timed() {
    local t0 t1
    t0=$(now_ns)
    "$@" >/dev/null
    t1=$(now_ns)
    echo $(((t1 - t0) / 1000))
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
minimum() { printf '%s\n' "$@" | sort -g | head -1; }

# paired A B: the median of A[i] / B[i], the ratios of tools run back to back
# in the same round: steadier than a ratio of medians when the machine's speed
# drifts.
paired() {
    local -n a=$1 b=$2
    local i out=()
    for i in "${!a[@]}"; do out+=("$(awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN { printf "%.4f", x / y }')"); done
    median "${out[@]}"
}

# rss COMMAND...: its peak memory (max RSS) in KiB.
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# build_native TARGET...: the native preset's programs (build/native).
build_native() {
    (cd "$root" && cmake --preset native >/dev/null && cmake --build --preset native --target "$@" -j 8 >/dev/null)
}

# build_gen: $work/ppf_bench_gen, the generator of images and patches (bench/gen.cpp).
build_gen() {
    g++ -O2 -std=c++17 -I"$root/tests/unit/ppf" -I"$root" -o "$work/ppf_bench_gen" "$root/bench/gen.cpp" \
        "$root/tests/unit/ppf/patch_builder.cpp" "$root/ppf/sector.cpp"
}
