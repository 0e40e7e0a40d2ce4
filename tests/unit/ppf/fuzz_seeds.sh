#!/usr/bin/env bash
# Seeds of the PPF fuzz target, written into the current folder: a header of
# each version with a record or two; DIZ trailers.
set -euo pipefail
desc="$(printf '%-50s' 'seed')"
printf 'PPF10\x00%s\x10\x00\x00\x00\x02ab\x11\x00\x00\x00\x01c' "$desc" >v1
{ printf 'PPF20\x01%s\x00\x98\x00\x00' "$desc"; head -c 1024 /dev/zero
  printf '\x20\x00\x00\x00\x02hi@BEGIN_FILE_ID.DIZtext@END_FILE_ID.DIZ\x04\x00\x00\x00'; } >v2diz
{ printf 'PPF30\x02%s\x00\x01\x01\x00' "$desc"; head -c 1024 /dev/zero
  printf '\x00\x93\x00\x00\x00\x00\x00\x00\x03abcxyz\x02\x93\x00\x00\x00\x00\x00\x00\x02deuv'
  printf '@BEGIN_FILE_ID.DIZabout@END_FILE_ID.DIZ\x27\x00'; } >v3undo
printf 'PPF30\x02%s\x01\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x04wxyz\x03\x00\x00\x00\x00\x00\x00\x00\x04QRST' \
    "$desc" >v3overlap
