#!/usr/bin/env bash
# Runs the Windows ApplyPPF.exe under Wine on a few hand-made cases: Unicode
# file names, validation, a broken patch, undo, an offset above 4 GiB in a
# sparse image, growing with -f, the info view, a missing file, runs ended
# by TerminateProcess part-way and finished by the next run, the hint at the
# fitting track of a three-track game, the patch named before its image or
# alone, mending (-e) and scanning (-s) the raw CD sectors of the demo image,
# the message for a read-only image, -s's checksums (the system's BCrypt)
# against the native program's (libcrypto) and rhash's, and a CUE sheet of
# two files named with blanks and umlauts, -o (the result in a new file),
# and several patches in one run.
#
#   wine_test.sh APPLYPPF_EXE WORKDIR STOPPER_EXE [NATIVE_APPLYPPF]
set -uo pipefail

exe="$1"
work="$2"
stopper="${3:-}"
native="${4:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
# shellcheck source=../ppfcli/wine_common.sh
source "$here/../ppfcli/wine_common.sh"
wine_setup applyppf_wine "$work" "$exe" "$stopper"

# run EXPECTED_STATUS ARGS...: runs the program unattended, keeps its output.
status=0
run() {
    local expected="$1"
    shift
    timeout 120 wine ApplyPPF.exe "$@" </dev/null >out.txt 2>err.txt
    status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "  ApplyPPF $* exited $status, expected $expected" >&2
        sed 's/^/  | /' out.txt err.txt >&2
        return 1
    fi
}

# Little-endian VALUE in N bytes.
le() {
    local v=$1 n=$2 out="" i
    for ((i = 0; i < n; i++)); do out+=$(printf '\\x%02x' $(((v >> (8 * i)) & 255))); done
    printf "$out"
}
header() { printf "PPF${1}0"; le $(($1 - 1)) 1; printf '%-50s' "Wine test patch"; }

# 1. Unicode names: apply, then apply again (already patched).
image="Spiel ä€.bin"
patch="Fix €.ppf"
printf '0123456789ABCDEF' >"$image"
{ header 1; le 1 4; le 2 1; printf 'ab'; le 10 4; le 3 1; printf 'XYZ'; } >"$patch"
if run 0 "$image" "$patch" && [ "$(cat "$image")" = "0ab3456789XYZDEF" ] && grep -q "Spiel ä€.bin" out.txt; then
    ok "PPF 1.0 applied to a file named with ä and €"
else
    bad "PPF 1.0 applied to a file named with ä and €"
fi
if run 0 "$image" "$patch" && grep -q "already holds this patch" out.txt; then
    ok "an already patched image is reported and left alone"
else
    bad "an already patched image is reported and left alone"
fi

# 2. PPF 3.0 block check mismatch, unattended, with the pause variable set:
#    no question, no waiting, nothing written.
head -c $((0x9800)) /dev/zero >block.bin
cp block.bin block.orig
{ header 3; le 0 1; le 1 1; le 0 1; le 0 1; head -c 1024 /dev/zero | tr '\0' '\377'
  le $((0x40)) 8; le 1 1; printf 'x'; } >block.ppf
if APPLYPPF_PAUSE=1 run 3 block.bin block.ppf && cmp -s block.bin block.orig &&
    grep -q 'validation block at offset 0x9320' err.txt && ! grep -q "Press any key" err.txt; then
    ok "block check mismatch exits 3 unattended and writes nothing"
else
    bad "block check mismatch exits 3 unattended and writes nothing"
fi

# 3. A truncated patch changes nothing.
printf '0123456789ABCDEF' >small.bin
{ header 3; le 0 1; le 0 1; le 0 1; le 0 1; le 2 8; le 2 1; printf 'ok'; le 8 8; le 4 1; printf 'cut'; } >cut.ppf
if run 2 small.bin cut.ppf && [ "$(cat small.bin)" = "0123456789ABCDEF" ] && grep -q 'cut short' err.txt; then
    ok "a truncated record exits 2 before writing"
else
    bad "a truncated record exits 2 before writing"
fi

# 4. Undo data: apply, then undo restores the original.
printf '0123456789ABCDEF' >undo.bin
{ header 3; le 0 1; le 0 1; le 1 1; le 0 1; le 4 8; le 3 1; printf 'abc456'; le 6 8; le 2 1; printf 'XYc7'; } >undo.ppf
if run 0 undo.bin undo.ppf && [ "$(cat undo.bin)" = "0123abXY89ABCDEF" ] &&
    run 0 -u undo.bin undo.ppf && [ "$(cat undo.bin)" = "0123456789ABCDEF" ]; then
    ok "undo restores the original over overlapping records"
else
    bad "undo restores the original over overlapping records"
fi

# 5. A record above 4 GiB lands in a sparse 5 GiB image.
truncate -s 5G big.img
{ header 3; le 0 1; le 0 1; le 0 1; le 0 1; le $((0x100000010)) 8; le 5 1; printf 'above';
  le $((0xFFFFFFFE)) 8; le 4 1; printf 'edge'; } >big.ppf
if run 0 big.img big.ppf &&
    [ "$(dd if=big.img iflag=skip_bytes,count_bytes skip=$((0x100000010)) count=5 status=none)" = "above" ] &&
    [ "$(dd if=big.img iflag=skip_bytes,count_bytes skip=$((0xFFFFFFFE)) count=4 status=none)" = "edge" ] &&
    [ "$(stat -c %s big.img)" = $((5 << 30)) ] && [ "$(du -k big.img | cut -f1)" -lt 1024 ]; then
    ok "64-bit offsets in the 32-bit program, image stays sparse"
else
    bad "64-bit offsets in the 32-bit program, image stays sparse"
fi
rm -f big.img

# 6. A record past the end: refused without -f, grows the image with it.
printf '0123456789ABCDEF' >grow.bin
{ header 1; le 16 4; le 3 1; printf 'xyz'; } >grow.ppf
if run 3 grow.bin grow.ppf && [ "$(cat grow.bin)" = "0123456789ABCDEF" ] &&
    run 0 -f grow.bin grow.ppf && [ "$(cat grow.bin)" = "0123456789ABCDEFxyz" ]; then
    ok "a record past the end needs -f and then grows the image"
else
    bad "a record past the end needs -f and then grows the image"
fi

# 7. The info view with a FILE_ID.DIZ trailer.
{ header 2; le 38912 4; head -c 1024 /dev/zero; le 5 4; le 1 1; printf 'q';
  printf '@BEGIN_FILE_ID.DIZ'; printf 'Quillmend test\r\nsecond line'; printf '@END_FILE_ID.DIZ'; le 27 4; } >diz.ppf
if run 0 -i diz.ppf && grep -q '^Version:      PPF 2.0' out.txt && grep -q '^Records:      1 ' out.txt &&
    grep -q '^second line' out.txt; then
    ok "-i shows version, records and FILE_ID.DIZ"
else
    bad "-i shows version, records and FILE_ID.DIZ"
fi

# 8. A missing file is named in a one-line error.
if run 2 "nicht da ä.bin" "$patch" && grep -q '^error: cannot open image "nicht da ä.bin": ' err.txt &&
    [ "$(wc -l <err.txt)" -eq 1 ]; then
    ok "a missing image is named in one line"
else
    bad "a missing image is named in one line"
fi

# 9. Terminated part-way (TerminateProcess, at several instants after the
#    journal appeared) while applying or undoing a patch that also rewrites
#    its own validation block: the next run finishes the job.
python3 - <<'PY'
import random, struct
rng = random.Random(7)
size = 64 << 20  # records enough that the writing outlasts the later instants
image = bytearray(rng.getrandbits(8) for _ in range(0x10000)) * (size // 0x10000)
records = [(0x9320, b"\xab" * 255), (0x9600, b"inside the block")]
records += [(at, bytes([at >> 11 & 255]) * 200) for at in range(0x10000, size - 256, 2048)]
patch = bytearray(b"PPF30\x02" + b"Wine stop test".ljust(50) + bytes([0, 1, 1, 0]))
patch += image[0x9320:0x9320 + 1024]
for at, data in records:
    patch += struct.pack("<QB", at, len(data)) + data + image[at:at + len(data)]
open("stop.orig", "wb").write(image)
open("stop.ppf", "wb").write(patch)
PY
cp stop.orig stop.bin
if run 0 stop.bin stop.ppf && cp stop.bin stop.patched && ! cmp -s stop.orig stop.patched &&
    run 0 -u stop.bin stop.ppf && cmp -s stop.bin stop.orig; then
    ok "the stop test's patch applies and undoes uninterrupted"
else
    bad "the stop test's patch applies and undoes uninterrupted"
fi
journal="stop.bin.applyppf-journal"
for direction in apply undo; do
    if [ "$direction" = apply ]; then start=stop.orig; end=stop.patched; flags=(); else start=stop.patched; end=stop.orig; flags=(-u); fi
    finished=0 good=1
    for delay in 0 2 10 30 80; do
        cp "$start" stop.bin
        stopped="$(timeout 120 wine stopper.exe "$journal" "$delay" ApplyPPF.exe "${flags[@]}" stop.bin stop.ppf </dev/null 2>&1)"
        expected=0
        if [ -e "$journal" ]; then
            if ! run 0 "${flags[@]}" stop.bin stop.ppf; then good=0; fi
            grep -q "Finishing an interrupted" out.txt && finished=$((finished + 1))
        else
            # Ended before it changed anything, or after it was done (a
            # second undo finds the original: nothing to do).
            if ! run "$expected" "${flags[@]}" stop.bin stop.ppf; then good=0; fi
        fi
        if ! cmp -s stop.bin "$end" || [ -e "$journal" ]; then
            echo "  $direction, terminated after ${delay} ms ($stopped): the rerun left another image" >&2
            good=0
        fi
    done
    if [ "$good" -eq 1 ] && [ "$finished" -ge 2 ]; then
        ok "$direction terminated part-way is finished by the next run ($finished of 5 interrupted mid-run)"
    else
        bad "$direction terminated part-way is finished by the next run ($finished of 5 interrupted mid-run)"
    fi
done

# 10. The wrong track of a three-track game: the one that fits is named.
head -c $((0x9800)) /dev/zero | tr '\0' '1' >"Track 1.bin"
head -c $((0x9800)) /dev/zero | tr '\0' '2' >"Track 2.BIN"
head -c $((0x9800)) /dev/zero | tr '\0' '3' >"Track 3.bin"
{ header 3; le 0 1; le 1 1; le 0 1; le 0 1; head -c 1024 /dev/zero | tr '\0' '2'
  le $((0x40)) 8; le 1 1; printf 'x'; } >track.ppf
if run 3 "Track 1.bin" track.ppf && grep -q '^hint: "Track 2.BIN" passes this check' err.txt &&
    ! grep -q 'Track 3' err.txt && [ "$(head -c 3 "Track 1.bin")" = "111" ] && [ ! -e "Track 1.bin.applyppf-journal" ]; then
    ok "a wrong track names the track that passes the check"
else
    bad "a wrong track names the track that passes the check"
fi

# 10b. The same patch named alone, unattended: the track that fits is named,
#      nothing is chosen or written; then named before its image, as a drop
#      may pass them, it applies.
if run 3 track.ppf && grep -q '^error: patch "track.ppf" is named alone' err.txt &&
    grep -q '^  "Track 2.BIN"' err.txt && ! grep -q 'Track [13]' err.txt &&
    [ "$(head -c 3 "Track 2.BIN")" = "222" ]; then
    ok "a patch named alone without a console lists the track that fits"
else
    bad "a patch named alone without a console lists the track that fits"
fi
if run 0 track.ppf "Track 2.BIN" && [ "$(head -c $((0x41)) "Track 2.BIN" | tail -c 1)" = "x" ]; then
    ok "the patch named before its image is applied"
else
    bad "the patch named before its image is applied"
fi

# 11. The demo's raw Mode 2 image: -s finds its one protected sector; -e
#     mends what the patch leaves stale and keeps the protected sector.
/usr/bin/python3 - "$root/scripts" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import make_demo
image = make_demo.make_image()
patch, patched = make_demo.make_patch(image)
for name, data in (("demo.bin", image), ("demo.ppf", patch),
                   ("mended.bin", make_demo.mend(image, patched))):
    with open(name, "wb") as f:
        f.write(data)
PY
if run 3 -s demo.bin && grep -q '^  Mode 2 Form 1:  24' out.txt && grep -q '^  Mode 2 Form 2:  8' out.txt &&
    grep -q '^1 of 32 data sectors has stale EDC/ECC codes:' out.txt && grep -q '^  sector 20 (00:02:20)' out.txt &&
    run 0 -e demo.bin demo.ppf && cmp -s demo.bin mended.bin &&
    grep -q '10 data sectors; 7 mended (EDC/ECC recomputed); 1 sector that did not match before' out.txt &&
    run 3 -s demo.bin && grep -q '^1 of 32 data sectors has stale' out.txt; then
    ok "-s counts and lists the stale sectors, -e mends only what the patch left stale"
else
    bad "-s counts and lists the stale sectors, -e mends only what the patch left stale"
fi

# 12. A read-only image: Wine shows a file without write permission as
#     read-only; the immutable flag makes writing it fail even for root, as
#     the attribute does on Windows. The error says how to clear it.
printf '0123456789ABCDEF' >locked.bin
chmod a-w locked.bin
if chattr +i locked.bin 2>/dev/null; then
    if run 2 locked.bin undo.ppf &&
        grep -q '^error: image "locked.bin" is read-only, so it cannot be written' err.txt &&
        grep -q 'attrib -r "locked.bin", or clear "Read-only" in the file.s Properties' err.txt &&
        [ "$(cat locked.bin)" = "0123456789ABCDEF" ]; then
        ok "a read-only image says how to clear the attribute"
    else
        bad "a read-only image says how to clear the attribute"
    fi
    chattr -i locked.bin
else
    echo "skip: the file system has no immutable flag (chattr)"
fi
chmod u+w locked.bin

# 13. -s's checksums: the same as the native program's and as rhash's, for
#     images from independent tools and one larger than a read of the scan.
data="$root/tests/unit/ppf/data"
sums_of() { grep -E '^(File |  CRC32:|  MD5:|  SHA-1:)' "$1" | sed 's/^File "[^"]*"/File/'; }
cp "$data/vcd_us_head.bin" "$data/iso_us.iso" "$data/vcd_head.chd" .
head -c 3000000 /dev/urandom >"random ä.bin"
good=1
for f in vcd_us_head.bin iso_us.iso vcd_head.chd "random ä.bin"; do
    expected="$(rhash --printf='%c %m %h' "$f")"
    timeout 120 wine ApplyPPF.exe -s "$f" </dev/null >out.txt 2>err.txt
    got="$(printf '%s %s %s' "$(sed -n 's/^  CRC32:  //p' out.txt)" "$(sed -n 's/^  MD5:    //p' out.txt)" \
           "$(sed -n 's/^  SHA-1:  //p' out.txt)")"
    if [ "$got" != "$expected" ] || ! grep -q "^File \"$f\": $(stat -c %s "$f") bytes\$" out.txt; then
        echo "  $f: ApplyPPF.exe -s gave \"$got\", rhash \"$expected\"" >&2
        sed 's/^/  | /' out.txt err.txt >&2
        good=0
    fi
    if [ -n "$native" ]; then
        "$native" -s "$f" >native.txt 2>&1 </dev/null
        if [ "$(sums_of out.txt)" != "$(sums_of native.txt)" ]; then
            echo "  $f: the native program's checksums differ:" >&2
            diff <(sums_of out.txt) <(sums_of native.txt) | sed 's/^/  | /' >&2
            good=0
        fi
    fi
done
if [ "$good" -eq 1 ]; then
    ok "-s prints the size, CRC32, MD5 and SHA-1 that rhash and the native program compute"
else
    bad "-s prints the size, CRC32, MD5 and SHA-1 that rhash and the native program compute"
fi

# 14. One run at a time: a second ApplyPPF.exe on the image, while the first
#     holds it part-way (stopped from Linux once its whole journal is on
#     disk), exits 3 at once and touches nothing; the first then finishes.
whole_journal() { [ -f "$journal" ] && [ "$(tail -c 24 "$journal" | head -c 8)" = "PPFRUNJE" ]; }
held=0 locked=0
for attempt in 1 2 3 4 5; do
    cp stop.orig stop.bin
    rm -f "$journal"
    wine ApplyPPF.exe stop.bin stop.ppf </dev/null >held.txt 2>&1 &
    pid=$!
    for _ in $(seq 1 4000); do
        if whole_journal; then kill -STOP "$pid" 2>/dev/null; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.005
    done
    if whole_journal && kill -0 "$pid" 2>/dev/null; then
        held=1
        before="$(md5sum <"$journal")"
        if run 3 stop.bin stop.ppf && grep -q 'another run is working on image' err.txt &&
            [ "$(md5sum <"$journal")" = "$before" ]; then
            locked=1
        fi
        kill -CONT "$pid"
        wait "$pid"
        first=$?
        break
    fi
    kill -CONT "$pid" 2>/dev/null
    wait "$pid"
done
if [ "$held" -eq 1 ] && [ "$locked" -eq 1 ] && [ "$first" -eq 0 ] && cmp -s stop.bin stop.patched && [ ! -e "$journal" ]; then
    ok "a second run on an image another run is writing exits 3 and touches nothing"
else
    bad "a second run on an image another run is writing exits 3 and touches nothing (held $held, locked $locked)"
    sed 's/^/  | /' held.txt err.txt >&2
fi

# 15. A CUE sheet (UTF-8 with a byte-order mark, CR LF) of two files whose
#     names hold blanks and umlauts: a record across the end of track 1's
#     file is split between the two.
t1="Spiel ä (Track 1).bin"
t2="Spiel ä (Track 2).bin"
head -c $((2 * 2352)) /dev/zero >"$t1"
head -c 2352 /dev/zero >"$t2"
printf '\xef\xbb\xbfFILE "%s" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\nFILE "%s" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n' \
    "$t1" "$t2" >"Spiel ä.cue"
{ header 1; le 4700 4; le 8 1; printf 'ABCDEFGH'; le 5000 4; le 3 1; printf 'xyz'; } >sheet.ppf
if run 0 "Spiel ä.cue" sheet.ppf && [ "$(dd if="$t1" bs=1 skip=4700 count=4 status=none)" = ABCD ] &&
    [ "$(dd if="$t2" bs=1 count=4 status=none)" = EFGH ] &&
    [ "$(dd if="$t2" bs=1 skip=296 count=3 status=none)" = xyz ] &&
    [ "$(stat -c %s "$t1") $(stat -c %s "$t2")" = "4704 2352" ] &&
    grep -q 'Done: image "Spiel ä.cue" patched' out.txt && ! ls ./*applyppf-journal >/dev/null 2>&1; then
    ok "a CUE sheet of files named with blanks and umlauts is patched across both files"
else
    bad "a CUE sheet of files named with blanks and umlauts is patched across both files"
fi

# 16. -o OUT: the patched (and the restored) image written to OUT, the image
#     left as it was; OUT existing refused without -f; OUT the image under
#     another spelling refused; killed part-way, nothing is left behind (the
#     temporary file is deleted when its handle closes).
no_temporaries() { ! ls stop.out* 2>/dev/null | grep -q '\.tmp$'; }
rm -f stop.out
cp stop.orig stop.bin
copied=0
if run 0 -o stop.out stop.bin stop.ppf && cmp -s stop.bin stop.orig && cmp -s stop.out stop.patched &&
    run 1 -o stop.out stop.bin stop.ppf && grep -q 'exists: add -f' err.txt &&
    run 1 -f -o STOP.BIN stop.bin stop.ppf && grep -q 'is the same file as IMAGE' err.txt &&
    cp stop.patched stop.bin && run 0 -u -f -o stop.out stop.bin stop.ppf && cmp -s stop.out stop.orig &&
    cmp -s stop.bin stop.patched && no_temporaries; then
    copied=1
fi
cp stop.orig stop.bin
killed=0 whole=1
for delay in 0 0.05 0.2 0.5; do
    rm -f stop.out
    wine ApplyPPF.exe -o stop.out stop.bin stop.ppf </dev/null >/dev/null 2>&1 &
    pid=$!
    # Killed once its temporary file is there: while it copies or writes.
    seen=0
    for _ in $(seq 1 2000); do
        if ! no_temporaries; then seen=1; break; fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    sleep "$delay"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    # The handles of the killed process close in the server a moment later.
    for _ in $(seq 1 100); do no_temporaries && break; sleep 0.05; done
    if [ -e stop.out ]; then cmp -s stop.out stop.patched || whole=0; elif [ "$seen" -eq 1 ]; then killed=$((killed + 1)); fi
    no_temporaries || whole=0
    cmp -s stop.bin stop.orig || whole=0
done
if [ "$copied" -eq 1 ] && [ "$whole" -eq 1 ] && [ "$killed" -ge 1 ]; then
    ok "-o writes OUT whole, keeps the image and refuses OUT existing or the image ($killed of 4 kills mid-run)"
else
    bad "-o writes OUT whole, keeps the image and refuses OUT existing or the image (copied $copied, whole $whole, $killed kills mid-run)"
    sed 's/^/  | /' out.txt err.txt >&2
    ls -la >&2
fi

# 17. Several patches in one run: shared bytes refused unattended, applied
#     with -f, and undone in reverse order with the image named among them.
printf '0123456789ABCDEF' >many.bin
{ header 3; le 0 1; le 0 1; le 1 1; le 0 1; le 2 8; le 2 1; printf 'ab23'; } >many1.ppf
{ header 3; le 0 1; le 0 1; le 1 1; le 0 1; le 3 8; le 3 1; printf 'XYZb45'; } >many2.ppf
{ header 3; le 0 1; le 0 1; le 1 1; le 0 1; le 10 8; le 2 1; printf 'qqAB'; } >many3.ppf
if run 3 many.bin many1.ppf many2.ppf && [ "$(cat many.bin)" = "0123456789ABCDEF" ] &&
    grep -q '"many1.ppf" and "many2.ppf" both write 0x3-0x3 (1 byte)' err.txt &&
    run 0 -f many.bin many1.ppf many2.ppf many3.ppf && [ "$(cat many.bin)" = "01aXYZ6789qqCDEF" ] &&
    run 0 -u -f many1.ppf many.bin many2.ppf many3.ppf && [ "$(cat many.bin)" = "0123456789ABCDEF" ] &&
    [ ! -e many.bin.applyppf-journal ]; then
    ok "several patches: shared bytes named, applied with -f, undone in reverse order"
else
    bad "several patches: shared bytes named, applied with -f, undone in reverse order"
fi

wine_summary
