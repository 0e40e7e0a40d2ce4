#!/usr/bin/env bash
# Runs the Windows MakePPF.exe under Wine, its patches applied by the Windows
# ApplyPPF.exe: non-ASCII file names and description, PATCH naming an input
# in other letter case, identical images, a folder that does not exist, a
# longer image, and -e on mastered raw Mode 2 sectors (the patch must be the
# native program's, byte for byte).
#
#   wine_test.sh WIN32_DIR NATIVE_MAKEPPF WORKDIR
set -uo pipefail

win32="$1"
native="$2"
work="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
[ -x "$native" ] || { echo "makeppf_wine: the native program $native is missing" >&2; exit 1; }
# shellcheck source=../ppfcli/wine_common.sh
source "$here/../ppfcli/wine_common.sh"
wine_setup makeppf_wine "$work" "$win32/MakePPF.exe" "$win32/ApplyPPF.exe"

# run EXPECTED_STATUS PROGRAM ARGS...: runs a program unattended, keeps its output.
status=0
run() {
    local expected="$1" program="$2"
    shift 2
    timeout 120 wine "$program" "$@" </dev/null >out.txt 2>err.txt
    status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "  $program $* exited $status, expected $expected" >&2
        sed 's/^/  | /' out.txt err.txt >&2
        return 1
    fi
}
# The files here besides the programs and the last output.
listing() { ls -A | grep -v -e '^MakePPF.exe$' -e '^ApplyPPF.exe$' -e '^out.txt$' -e '^err.txt$' | sort; }

# Images: 40 KiB of varied bytes, the modified one changed in three places.
head -c 40960 /dev/urandom >"Spiel ä€.bin"
cp "Spiel ä€.bin" "Spiel ä€ neu.bin"
printf 'first' | dd of="Spiel ä€ neu.bin" bs=1 seek=0 conv=notrunc status=none
printf 'in the validation block' | dd of="Spiel ä€ neu.bin" bs=1 seek=$((0x9400)) conv=notrunc status=none
printf '!' | dd of="Spiel ä€ neu.bin" bs=1 seek=40959 conv=notrunc status=none

# 1. Non-ASCII names and description: made, applied, undone.
cp "Spiel ä€.bin" work.bin
if run 0 MakePPF.exe -d "Übersetzung ½" "Spiel ä€.bin" "Spiel ä€ neu.bin" "Fix €.ppf" &&
    grep -q '^Patch "Fix €.ppf" written: 3 records, ' out.txt &&
    run 0 ApplyPPF.exe work.bin "Fix €.ppf" && grep -q '^Description: Übersetzung ½$' out.txt &&
    grep -q '^Validation: passed.$' out.txt && cmp -s work.bin "Spiel ä€ neu.bin" &&
    run 0 ApplyPPF.exe -u work.bin "Fix €.ppf" && cmp -s work.bin "Spiel ä€.bin"; then
    ok "a patch between files named with ä and € applies and undoes"
else
    bad "a patch between files named with ä and € applies and undoes"
fi

# 2. PATCH naming ORIGINAL in other letter case is refused; nothing changes.
cp "Spiel ä€.bin" keep.bin
if run 1 MakePPF.exe "Spiel ä€.bin" "Spiel ä€ neu.bin" "SPIEL Ä€.BIN" &&
    grep -q 'is the same file as ORIGINAL' err.txt && cmp -s keep.bin "Spiel ä€.bin"; then
    ok "PATCH in other letter case than ORIGINAL is a usage error"
else
    bad "PATCH in other letter case than ORIGINAL is a usage error"
fi
rm -f keep.bin

# 3. Identical images: exit 3, the older patch intact, no file left behind.
cp "Fix €.ppf" older.ppf
before="$(listing)"
if run 3 MakePPF.exe "Spiel ä€.bin" work.bin "Fix €.ppf" && grep -q 'nothing to patch' err.txt &&
    cmp -s older.ppf "Fix €.ppf" && [ "$(listing)" = "$before" ]; then
    ok "identical images write nothing and keep the older patch"
else
    bad "identical images write nothing and keep the older patch"
fi

# 4. A folder that does not exist: exit 4, nothing left.
if run 4 MakePPF.exe "Spiel ä€.bin" "Spiel ä€ neu.bin" 'nowhere\p.ppf' && [ "$(listing)" = "$before" ]; then
    ok "PATCH in a missing folder exits 4 and leaves nothing"
else
    bad "PATCH in a missing folder exits 4 and leaves nothing"
fi

# 5. A longer image: ApplyPPF needs -f, undo keeps the size.
cp "Spiel ä€.bin" long.bin
printf 'grown' >>long.bin
cp "Spiel ä€.bin" work.bin
if run 0 MakePPF.exe "Spiel ä€.bin" long.bin grow.ppf && grep -q 'needs ApplyPPF -f' out.txt &&
    run 3 ApplyPPF.exe work.bin grow.ppf && run 0 ApplyPPF.exe -f work.bin grow.ppf && cmp -s work.bin long.bin; then
    ok "a longer image makes a patch that grows the image with -f"
else
    bad "a longer image makes a patch that grows the image with -f"
fi

# 6. -e on sectors the mastering tool wrote: one changed data byte leaves a
#    sector stale; the patch carries the codes the native program computes.
cp "$root/tests/unit/ppf/data/vcd_sectors.bin" vcd.bin
cp vcd.bin vcd_mod.bin
printf 'X' | dd of=vcd_mod.bin bs=1 seek=$((2352 + 200)) conv=notrunc status=none
"$native" -e vcd.bin vcd_mod.bin native.ppf >/dev/null 2>&1
if run 0 MakePPF.exe vcd.bin vcd_mod.bin plain.ppf && grep -q '1 changed data sector .* has stale EDC/ECC' err.txt &&
    run 0 MakePPF.exe -e vcd.bin vcd_mod.bin mended.ppf && grep -q '^Mended: 1 changed data sector' out.txt &&
    cmp -s mended.ppf native.ppf && ! cmp -s mended.ppf plain.ppf; then
    ok "-e on mastered Mode 2 sectors: the same codes as the native program"
else
    bad "-e on mastered Mode 2 sectors: the same codes as the native program"
fi

# 8. The new patch is deleted on close until it is moved into place: a
#    MakePPF.exe killed while writing it leaves no file, and the older PATCH.
head -c $((48 << 20)) /dev/urandom >big.bin
cp big.bin big2.bin
/usr/bin/python3 - <<'PY'
with open("big2.bin", "r+b") as f:
    data = bytearray(f.read())
    for at in range(0, len(data), 4096):
        data[at] ^= 0x5A
    f.seek(0)
    f.write(data)
PY
printf 'older patch' >older.ppf
killed=0
for attempt in 1 2 3 4 5; do
    wine MakePPF.exe big.bin big2.bin older.ppf </dev/null >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 4000); do
        if ls older.ppf.*.tmp >/dev/null 2>&1; then kill -KILL "$pid"; killed=1; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.005
    done
    wait "$pid" 2>/dev/null
    [ "$killed" -eq 1 ] && break
    printf 'older patch' >older.ppf
done
sleep 1
if [ "$killed" -eq 1 ] && ! ls older.ppf.*.tmp >/dev/null 2>&1 && [ "$(cat older.ppf)" = "older patch" ]; then
    ok "MakePPF.exe killed while writing leaves no temporary file and the older PATCH"
else
    bad "MakePPF.exe killed while writing leaves no temporary file and the older PATCH (killed $killed)"
    ls -la older.ppf* >&2
fi
rm -f big.bin big2.bin older.ppf

wine_summary
