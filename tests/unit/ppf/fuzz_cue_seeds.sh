#!/usr/bin/env bash
# Seeds of the CUE sheet fuzz target, written into the current folder: the
# sheet vcdimager wrote, a split sheet with gaps, mixed sector sizes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cp "$here/data/vcd.cue" vcd
printf '\xEF\xBB\xBFREM x\r\nFILE "a b.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n    POSTGAP 00:00:02\r\nFILE sub\\c.bin BINARY\r\n  TRACK 02 AUDIO\r\n    PREGAP 00:02:00\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:00:03\r\n' >split
printf 'FILE m.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 MODE2/2336\nINDEX 01 00:00:04\nTRACK 03 CDI/2352\nINDEX 01 00:00:06\nFILE x.wav WAVE\n' >mixed
