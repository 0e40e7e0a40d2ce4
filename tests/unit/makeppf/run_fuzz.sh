#!/usr/bin/env bash
# Runs the patch-making fuzz target for a bounded time from a few seeds.
#   run_fuzz.sh FUZZER WORKDIR SECONDS
set -euo pipefail
fuzzer="$1" work="$2" seconds="${3:-20}"
[ -x "$fuzzer" ] || { echo "run_fuzz.sh: fuzz target $fuzzer is missing" >&2; exit 1; }
fuzzer="$(cd "$(dirname "$fuzzer")" && pwd)/$(basename "$fuzzer")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/seeds"
cd "$work"

# Seeds: options byte, then original and edit script of equal length.
{ printf '\x03'; head -c 600 /dev/zero | tr '\0' 'a'; head -c 300 /dev/zero; printf 'xyz'; head -c 297 /dev/zero; } >seeds/one_change
{ printf '\x01'; printf 'abcdefgh'; printf '\x01\x00\x00\x01\x00\x01\x01\x01ZZ'; } >seeds/gaps_and_growth
# A raw Mode 2 Form 1 sector (codes wrong on purpose) and a changed byte in it.
{ printf '\x09'; printf '\x00'; head -c 10 /dev/zero | tr '\0' '\377'; printf '\x00\x00\x02\x00\x02'
  head -c 2336 /dev/zero; head -c 100 /dev/zero; printf '\x01'; head -c 2251 /dev/zero; } >seeds/sector

exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=6000 \
    -dict="$here/fuzz_make.dict" -print_final_stats=1 corpus seeds
