#!/usr/bin/env bash
# The native tools as a Unix user gets them, from a fresh build of the source
# tree in WORK (the tools only, -j8). One scenario per run:
#
#   tools_test.sh install  SOURCE WORK VERSION
#       g++, tests off with GoogleTest hidden (configuring fails if the build
#       looks for it), warnings as errors; cmake --install with DESTDIR; the
#       installed applyppf and makeppf make and apply a patch; --version,
#       --help, the man pages and the completions.
#   tools_test.sh fallbacks SOURCE WORK VERSION
#       clang++, warnings as errors, tests on but GoogleTest hidden (one
#       status line, the tools still build), help2man taken away (one status
#       line, no man pages), libcrypto hidden (one status line; -s gives the
#       size and CRC32 and says MD5 and SHA-1 are not in this build), and the
#       platform layer's fallbacks forced: mkstemp for mkostemp, no
#       SEEK_DATA; a patch on sparse images.
#   tools_test.sh packages SOURCE WORK VERSION
#       statically linked tools (libcrypto linked in: -s prints the MD5 and
#       SHA-1 rhash computes), cpack: the tarball's programs are static and
#       run (as root also in a bare root holding nothing but them and the
#       images); the .deb installs into a scratch root with dpkg and removes
#       cleanly.
set -euo pipefail
mode="$1" src="$2" work="$3" version="$4"

fail() { echo "FAIL: $*" >&2; exit 1; }
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# configure BUILD_DIR LOG ARGS...: a fresh configure of the source tree.
configure() {
    local dir="$1" log="$2"
    shift 2
    rm -rf "$dir" && mkdir -p "$(dirname "$log")"
    cmake -S "$src" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
          -DQM_WARNINGS_AS_ERRORS=ON "$@" >"$log" 2>&1 || { cat "$log"; fail "configure"; }
}

build() { cmake --build "$1" -j 8 >"$1.build.log" 2>&1 || { cat "$1.build.log"; fail "build"; }; }

# round_trip APPLY MAKE DIR SPARSE: makes a patch between two images and
# applies and undoes it on a copy of the original.
round_trip() {
    local apply="$1" make="$2" dir="$3" sparse="$4"
    rm -rf "$dir" && mkdir -p "$dir"
    if [ "$sparse" = sparse ]; then
        # Two holes around a little data: the data lies far apart.
        truncate -s 8M "$dir/orig.bin"
        head -c 70000 /dev/urandom | dd of="$dir/orig.bin" bs=1 seek=3000000 conv=notrunc status=none
    else
        head -c 200000 /dev/urandom >"$dir/orig.bin"
    fi
    cp --sparse=always "$dir/orig.bin" "$dir/mod.bin"
    local at
    for at in 100 40000 150000 $([ "$sparse" = sparse ] && echo 3000100 6000000); do
        printf 'CHANGED' | dd of="$dir/mod.bin" bs=1 seek="$at" conv=notrunc status=none
    done
    "$make" -d "round trip" "$dir/orig.bin" "$dir/mod.bin" "$dir/p.ppf" >"$dir/make.log" 2>&1 \
        || { cat "$dir/make.log"; fail "makeppf"; }
    [ -s "$dir/p.ppf" ] || fail "makeppf wrote no patch"
    ls "$dir" | grep -q '^p\.ppf\.' && fail "makeppf left its temporary file"
    cp --sparse=always "$dir/orig.bin" "$dir/image.bin"
    "$apply" "$dir/image.bin" "$dir/p.ppf" >"$dir/apply.log" 2>&1 || { cat "$dir/apply.log"; fail "applyppf"; }
    cmp "$dir/image.bin" "$dir/mod.bin" || fail "the patched image differs from the modified one"
    "$apply" -u "$dir/image.bin" "$dir/p.ppf" >"$dir/undo.log" 2>&1 || { cat "$dir/undo.log"; fail "applyppf -u"; }
    cmp "$dir/image.bin" "$dir/orig.bin" || fail "undo did not give back the original"
}

# check_version PROGRAM NAME: --version and -V name the tool and the kit's version.
check_version() {
    local program="$1" name="$2" out
    out="$("$program" --version)" || fail "$name --version exits $?"
    [ "$(printf '%s\n' "$out" | head -n 1)" = "$name (Quillmend) $version" ] \
        || fail "$name --version says: $out"
    [ "$(printf '%s\n' "$out" | wc -l)" -eq 2 ] || fail "$name --version is not two lines: $out"
    [ "$("$program" -V)" = "$out" ] || fail "$name -V differs from --version"
    # Among other arguments it still wins; after "--" it is a file name.
    [ "$("$program" -x --version a b)" = "$out" ] || fail "$name -x --version a b"
    local status=0
    "$program" -- -V >"$work/after_dashes.out" 2>&1 || status=$?
    [ "$status" -eq 1 ] && ! grep -q Quillmend "$work/after_dashes.out" \
        || fail "$name -- -V took -V for the option (status $status)"
    [ "$("$program" --help)" = "$("$program" -h)" ] || fail "$name --help differs from -h"
    "$program" -h | grep -q '^Usage:' || fail "$name -h shows no usage"
}

# check_sums PROGRAM DIGESTS: -s on a fixture prints rhash's CRC32 and, with
# DIGESTS "yes", its MD5 and SHA-1, else the line that they are not in the build.
check_sums() {
    local program="$1" digests="$2" fixture="$src/tests/unit/ppf/data/vcd_us_head.bin" out expected
    out="$("$program" -s "$fixture")" || fail "-s exits $?"
    printf '%s\n' "$out" | grep -qx "File \"$fixture\": $(stat -c %s "$fixture") bytes" || fail "-s names no size: $out"
    if [ "$digests" = yes ]; then
        expected="$(rhash --printf='%c %m %h' "$fixture")"
        [ "$(printf '%s\n' "$out" | sed -n 's/^  \(CRC32\|MD5\|SHA-1\): *//p' | tr '\n' ' ')" = "$expected " ] \
            || fail "-s checksums differ from rhash's ($expected): $out"
    else
        expected="$(rhash --printf='%c' "$fixture")"
        printf '%s\n' "$out" | grep -qx "  CRC32:  $expected" || fail "-s gives no CRC32 $expected: $out"
        printf '%s\n' "$out" | grep -q '^  MD5 and SHA-1: not in this build' || fail "-s without libcrypto: $out"
        if printf '%s\n' "$out" | grep -q '^  MD5:'; then fail "MD5 in a build without libcrypto"; fi
    fi
}

# check_completion FILE TOOL LINE WORD...: the words the completion offers
# for LINE (the words typed, the last one being completed).
check_completion() {
    local file="$1" tool="$2" line="$3"
    shift 3
    local got
    got="$(bash -c 'source "$1"; read -ra COMP_WORDS <<<"$2"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1));
                    "_$3"; printf "%s\n" "${COMPREPLY[@]}"' _ "$file" "$line" "$tool" | sort | tr '\n' ' ')"
    [ "$got" = "$* " ] || fail "completion of \"$line\": \"$got\", expected \"$* \""
}

case "$mode" in
install)
    configure "$work/build" "$work/configure.log" -DBUILD_TESTING=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_REQUIRE_FIND_PACKAGE_GTest=ON
    # Both variables stay unused, since the build never asks for GoogleTest.
    grep -q 'CMAKE_DISABLE_FIND_PACKAGE_GTest' "$work/configure.log" \
        || fail "the configuration used the GoogleTest switch: it looked for GoogleTest"
    grep -qi 'GoogleTest not found' "$work/configure.log" && fail "tests off, yet a line on GoogleTest"
    [ -e "$work/build/qm_unit_tests" ] && fail "a test program in a build without tests"
    build "$work/build"
    prefix=/opt/qm-tools
    rm -rf "$work/dest"
    DESTDIR="$work/dest" cmake --install "$work/build" --prefix "$prefix" >"$work/install.log" \
        || fail "install"
    root="$work/dest$prefix"
    for f in bin/applyppf bin/makeppf share/man/man1/applyppf.1 share/man/man1/makeppf.1 \
             share/bash-completion/completions/applyppf share/bash-completion/completions/makeppf; do
        [ -f "$root/$f" ] || fail "not installed: $f"
    done
    [ -x "$root/bin/applyppf" ] && [ -x "$root/bin/makeppf" ] || fail "the programs are not executable"
    [ "$(find "$work/dest" -type f | wc -l)" -eq 6 ] || { find "$work/dest" -type f; fail "other files installed"; }
    round_trip "$root/bin/applyppf" "$root/bin/makeppf" "$work/images" dense
    check_version "$root/bin/applyppf" ApplyPPF
    check_version "$root/bin/makeppf" MakePPF
    for tool in applyppf makeppf; do
        page="$(MANWIDTH=80 man -l "$root/share/man/man1/$tool.1" 2>"$work/man.err")" \
            || { cat "$work/man.err"; fail "man -l $tool.1"; }
        for heading in NAME DESCRIPTION "EXIT STATUS" "CD SECTORS" "SEE ALSO"; do
            printf '%s\n' "$page" | grep -q "^$heading\$" || fail "$tool.1 has no $heading section"
        done
        # The usage comes from the program itself, the footer from its version.
        printf '%s\n' "$page" | grep -q "show this help" || fail "$tool.1 lacks the usage"
        printf '%s\n' "$page" | tail -n 1 | grep -q "Quillmend $version" || fail "$tool.1's footer"
    done
    man -l "$root/share/man/man1/applyppf.1" 2>/dev/null | grep -q "applyppf-journal" \
        || fail "applyppf.1 does not name the journal"
    comp="$root/share/bash-completion/completions"
    check_completion "$comp/applyppf" applyppf "applyppf --ver" --version
    check_completion "$comp/applyppf" applyppf "applyppf -" -- --help --version -V -c -e -f -h -i -o -s -u
    check_completion "$comp/makeppf" makeppf "makeppf -d x" ""
    check_completion "$comp/makeppf" makeppf "makeppf --h" --help
    ;;
fallbacks)
    command -v clang++ >/dev/null || fail "clang++ is missing (scripts/install-deps.sh installs it)"
    configure "$work/build" "$work/configure.log" -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_COMPILER=clang -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON \
        -DQM_HAVE_MKOSTEMP=0 -DQM_HAVE_SEEK_DATA=0 -DQM_HELP2MAN=none
    for missing in GoogleTest help2man libcrypto; do
        [ "$(grep -c "$missing not found" "$work/configure.log")" -eq 1 ] \
            || { cat "$work/configure.log"; fail "no single line on the missing $missing"; }
    done
    grep -q 'Looking for mkostemp' "$work/configure.log" && fail "mkostemp was probed although preset"
    build "$work/build"
    grep -q 'QM_HAVE_MKOSTEMP=0' "$work/build/compile_commands.json" 2>/dev/null \
        || grep -rq 'QM_HAVE_MKOSTEMP=0' "$work/build" --include='*.ninja' --include='flags.make' \
        || fail "the fallbacks were not compiled in"
    round_trip "$work/build/ApplyPPF" "$work/build/MakePPF" "$work/sparse" sparse
    check_version "$work/build/ApplyPPF" ApplyPPF
    ldd "$work/build/ApplyPPF" | grep -q libcrypto && fail "ApplyPPF links libcrypto although it was hidden"
    check_sums "$work/build/ApplyPPF" no
    # Without help2man the install goes on without the man pages.
    rm -rf "$work/dest"
    DESTDIR="$work/dest" cmake --install "$work/build" --prefix /usr >"$work/install.log" || fail "install"
    [ -x "$work/dest/usr/bin/applyppf" ] || fail "applyppf not installed"
    [ -e "$work/dest/usr/share/man" ] && fail "man pages installed without help2man"
    ;;
packages)
    configure "$work/build" "$work/configure.log" -DBUILD_TESTING=OFF -DQM_STATIC_TOOLS=ON
    build "$work/build"
    (cd "$work/build" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
    tarball="$(ls "$work/build"/quillmend-tools-"$version"-linux-*.tar.gz)"
    deb="$(ls "$work/build"/quillmend-tools_"$version"_*.deb)"
    rm -rf "$work/unpacked" && mkdir -p "$work/unpacked"
    tar -xzf "$tarball" -C "$work/unpacked"
    top="$(ls -d "$work/unpacked"/*/)"
    for tool in applyppf makeppf; do
        linkage="$(ldd "$top/bin/$tool" 2>&1 || true)"
        printf '%s\n' "$linkage" | grep -q "not a dynamic executable" || fail "$tool is linked dynamically"
        file "$top/bin/$tool" 2>/dev/null | grep -q "not stripped" && fail "the tarball's $tool is not stripped"
        [ -f "$top/share/man/man1/$tool.1" ] || fail "the tarball lacks $tool.1"
        [ -f "$top/share/bash-completion/completions/$tool" ] || fail "the tarball lacks $tool's completion"
    done
    # Run with an empty environment, from a folder with nothing in it.
    (cd "$work/unpacked" && env -i "$top/bin/applyppf" --version) | grep -q "$version" \
        || fail "the tarball's applyppf does not run"
    round_trip "$top/bin/applyppf" "$top/bin/makeppf" "$work/images" dense
    check_sums "$top/bin/applyppf" yes
    # As root: the programs in a bare root holding nothing else (no loader,
    # no libraries) make and apply a patch.
    if [ "$(id -u)" -eq 0 ] && command -v chroot >/dev/null; then
        bare="$work/bare"
        rm -rf "$bare" && mkdir -p "$bare"
        cp "$top/bin/applyppf" "$top/bin/makeppf" "$work/images/orig.bin" "$work/images/mod.bin" "$bare/"
        cp "$bare/orig.bin" "$bare/image.bin"
        chroot "$bare" /makeppf /orig.bin /mod.bin /p.ppf >"$work/bare.log" 2>&1 \
            || { cat "$work/bare.log"; fail "makeppf in a bare root"; }
        chroot "$bare" /applyppf /image.bin /p.ppf >>"$work/bare.log" 2>&1 \
            || { cat "$work/bare.log"; fail "applyppf in a bare root"; }
        cmp "$bare/image.bin" "$bare/mod.bin" || fail "the patch made in a bare root"
        # libcrypto, linked in, needs no file of the system for MD5 and SHA-1.
        chroot "$bare" /applyppf -s /image.bin >"$work/bare_sums.log" 2>&1 \
            || { cat "$work/bare_sums.log"; fail "applyppf -s in a bare root"; }
        grep -qx "  MD5:    $(rhash --printf='%m' "$bare/image.bin")" "$work/bare_sums.log" \
            || { cat "$work/bare_sums.log"; fail "applyppf -s in a bare root: no MD5 or another"; }
    else
        echo "not root: the programs are not run in a bare root"
    fi

    dpkg-deb -f "$deb" Depends | grep -q . && fail "the static package has dependencies"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version"
    scratch="$work/root"
    rm -rf "$scratch" && mkdir -p "$scratch/var/lib/dpkg/info" "$scratch/var/lib/dpkg/updates"
    : >"$scratch/var/lib/dpkg/status"
    : >"$scratch/var/lib/dpkg/available"
    dpkg_root=(dpkg --root="$scratch" --log=/dev/null --force-not-root --force-script-chrootless)
    "${dpkg_root[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
    for f in usr/bin/applyppf usr/bin/makeppf usr/share/man/man1/applyppf.1 usr/share/man/man1/makeppf.1 \
             usr/share/bash-completion/completions/applyppf usr/share/bash-completion/completions/makeppf; do
        [ -f "$scratch/$f" ] || fail "dpkg did not install $f"
    done
    "${dpkg_root[@]}" -s quillmend-tools | grep -q '^Status: install ok installed' || fail "dpkg -s"
    "$scratch/usr/bin/makeppf" -V | grep -q "$version" || fail "the installed makeppf does not run"
    "${dpkg_root[@]}" -r quillmend-tools >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
    left="$(find "$scratch" -path "$scratch/var" -prune -o -type f -print)"
    [ -z "$left" ] || fail "dpkg -r left files: $left"
    ;;
*)
    fail "unknown scenario $mode"
    ;;
esac
echo "ok: $mode"
