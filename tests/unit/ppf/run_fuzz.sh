#!/usr/bin/env bash
# Runs the PPF fuzz target for a bounded time from a few seed patches.
#   run_fuzz.sh FUZZER WORKDIR SECONDS
set -euo pipefail
fuzzer="$1" work="$2" seconds="${3:-20}"
[ -x "$fuzzer" ] || { echo "run_fuzz.sh: fuzz target $fuzzer is missing" >&2; exit 1; }
fuzzer="$(cd "$(dirname "$fuzzer")" && pwd)/$(basename "$fuzzer")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/seeds"
cd "$work"

# Seeds: a header of each version with a record or two; DIZ trailers.
desc="$(printf '%-50s' 'seed')"
printf 'PPF10\x00%s\x10\x00\x00\x00\x02ab\x11\x00\x00\x00\x01c' "$desc" >seeds/v1
{ printf 'PPF20\x01%s\x00\x98\x00\x00' "$desc"; head -c 1024 /dev/zero
  printf '\x20\x00\x00\x00\x02hi@BEGIN_FILE_ID.DIZtext@END_FILE_ID.DIZ\x04\x00\x00\x00'; } >seeds/v2diz
{ printf 'PPF30\x02%s\x00\x01\x01\x00' "$desc"; head -c 1024 /dev/zero
  printf '\x00\x93\x00\x00\x00\x00\x00\x00\x03abcxyz\x02\x93\x00\x00\x00\x00\x00\x00\x02deuv'
  printf '@BEGIN_FILE_ID.DIZabout@END_FILE_ID.DIZ\x27\x00'; } >seeds/v3undo
printf 'PPF30\x02%s\x01\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x04wxyz\x03\x00\x00\x00\x00\x00\x00\x00\x04QRST' \
    "$desc" >seeds/v3overlap

exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=4096 \
    -dict="$here/fuzz_patch.dict" -print_final_stats=1 corpus seeds
