#!/usr/bin/env bash
# Runs a fuzz target for a bounded time from the seeds a script makes.
#   fuzz_run.sh FUZZER WORKDIR SECONDS SEEDS_SCRIPT DICT MAX_LEN
# SEEDS_SCRIPT is run in WORKDIR/seeds and writes its seed files there.
set -euo pipefail
fuzzer="$1" work="$2" seconds="$3" seeds="$4" dict="$5" max_len="$6"
[ -x "$fuzzer" ] || { echo "fuzz_run.sh: fuzz target $fuzzer is missing" >&2; exit 1; }
fuzzer="$(cd "$(dirname "$fuzzer")" && pwd)/$(basename "$fuzzer")"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/seeds"
(cd "$work/seeds" && bash "$seeds")
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len="$max_len" \
    -dict="$dict" -print_final_stats=1 corpus seeds
