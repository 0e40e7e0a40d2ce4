#!/usr/bin/env bash
# Seeds of the patch-making fuzz target, written into the current folder: an
# options byte, then the original and the edit script, of equal length.
set -euo pipefail
{ printf '\x03'; head -c 600 /dev/zero | tr '\0' 'a'; head -c 300 /dev/zero; printf 'xyz'; head -c 297 /dev/zero; } >one_change
{ printf '\x01'; printf 'abcdefgh'; printf '\x01\x00\x00\x01\x00\x01\x01\x01ZZ'; } >gaps_and_growth
# A raw Mode 2 Form 1 sector (codes wrong on purpose) and a changed byte in it.
{ printf '\x09'; printf '\x00'; head -c 10 /dev/zero | tr '\0' '\377'; printf '\x00\x00\x02\x00\x02'
  head -c 2336 /dev/zero; head -c 100 /dev/zero; printf '\x01'; head -c 2251 /dev/zero; } >sector
