#!/usr/bin/env bash
# Remakes the image fixtures of cue_sheet_test, disc_image_test and
# image_kind_test with independent Debian tools (genisoimage, ffmpeg,
# vcdimager, chdman from mame-tools, zip). The tests read the committed
# files; the volume creation dates in them are the time they were made, so
# image_kind_test's expected dates change when this runs again (it prints
# them).
#
#   iso_us.iso, iso_eu.iso   ISO images of 2048-byte sectors, volumes DEMO_US
#                            and DEMO_EU, system PLAYSTATION (genisoimage)
#   vcd_us_head.bin,         the first 20 sectors (Mode 2, 2352 bytes) of two
#   vcd_eu_head.bin          Video CD images labelled DEMO_US and DEMO_EU
#                            (vcdimager), their volume descriptor in sector 16
#   vcd.cue                  the sheet vcdimager wrote beside the whole image
#   vcd_head.chd             the first 64 sectors of the DEMO_US image
#                            compressed by chdman createcd
#   audio.bin                16 sectors of a 44.1 kHz stereo sine (ffmpeg)
#   iso_us.zip               iso_us.iso in a ZIP archive (zip)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

sector=2352
mkdir us eu
echo "demo game data" > us/GAME.DAT
echo "demo game data, other region" > eu/GAME.DAT
genisoimage -quiet -no-pad -V DEMO_US -sysid PLAYSTATION -o "$here/iso_us.iso" us
genisoimage -quiet -no-pad -V DEMO_EU -sysid PLAYSTATION -o "$here/iso_eu.iso" eu

ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=352x288:rate=25 \
       -f lavfi -i sine=duration=1 -target pal-vcd t.mpg
for region in us eu; do
    label="DEMO_$(echo "$region" | tr a-z A-Z)"
    vcdimager -q -t vcd2 -l "$label" -c "$region.cue" -b "$region.bin" t.mpg
    head -c $((20 * sector)) "$region.bin" > "$here/vcd_${region}_head.bin"
done
sed 's/us\.bin/videocd.bin/' us.cue > "$here/vcd.cue"
stat -c 'whole Video CD image: %s bytes' us.bin

# chdman 0.251 fails on images of fewer than about 64 sectors.
head -c $((64 * sector)) us.bin > head.bin
printf 'FILE "head.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' > head.cue
chdman createcd -i head.cue -o "$here/vcd_head.chd" >/dev/null

ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 \
       -f s16le audio.raw
head -c $((16 * sector)) audio.raw > "$here/audio.bin"

cp "$here/iso_us.iso" iso_us.iso
rm -f "$here/iso_us.zip"
zip -q -X "$here/iso_us.zip" iso_us.iso

# The creation dates the tests expect (descriptor bytes 813..828).
for f in iso_us.iso iso_eu.iso; do
    printf '%s created %s\n' "$f" "$(dd if="$here/$f" bs=1 skip=$((0x8000 + 813)) count=12 2>/dev/null)"
done
for f in vcd_us_head.bin vcd_eu_head.bin; do
    printf '%s created %s\n' "$f" "$(dd if="$here/$f" bs=1 skip=$((0x9318 + 813)) count=12 2>/dev/null)"
done
