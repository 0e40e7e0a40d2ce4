// The whole program on in-memory files: exit status, the image after each
// case, the prompts, the pause and the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <cstring>
#include <set>

#include "applyppf/apply_cli.h"
#include "applyppf/apply_command.h"
#include "apply_platform.h"
#include "patch_builder.h"
#include "ppf/sector.h"

using namespace ppftest;

namespace {

using FakePlatform = ApplyPlatform;

using applytest::edit;
using applytest::kBig;
using applytest::undoPatch;
using applytest::undoPatched;

// Sixteen bytes whose characters match their own offsets in hexadecimal, which makes the expected
// strings easy to check by eye: a record at 10 with "XYZ" replaces "ABC" and gives
// "0ab3456789XYZDEF" together with "ab" at 1. It is far too short to hold a validation block, so
// the cases that use it have patches without one.
const Bytes kSmall = bytesOf("0123456789ABCDEF");

// edit takes its image by value, so kBig itself stays as it was and can serve as the "before" of
// other cases.
Bytes bigWith(uint64_t offset, const std::string& text) { return edit(kBig, offset, text); }

// An image of the same size whose validation blocks differ from kBig's.
Bytes otherBig() {
    // The BIN block covers 0x9320 to 0x971F and the GI block 0x80A0 to 0x849F, 1024 bytes each, so
    // one flipped byte in both makes a block taken from this copy fail against kBig whichever
    // image type the patch names. XOR with 0xFF changes the byte whatever its value was. The first
    // flip lands at 0x9384, the offset that ShowsDescriptionAndDizBeforeValidating looks for in
    // the message, so moving it means changing that test too.
    Bytes b = kBig;
    b[0x9320 + 100] ^= 0xFF;
    b[0x80A0 + 100] ^= 0xFF;
    return b;
}


// One row of the main table. Images and patches are held as functions, so a row builds its bytes
// when its test calls them, and a shared builder such as undoPatch can be named directly as the
// patch.
struct CliCase {
    const char* name;
    std::vector<std::string> flags;
    std::function<Bytes()> image;
    std::function<Bytes()> patch;
    // The exit statuses the tests expect: 0 for success, including an image that is already as
    // wanted; 1 for a wrong command line; 2 for a file that cannot be opened or read, a malformed
    // patch, a read-only image or an undo the patch has no data for; 3 for an image that does not
    // fit the patch, or stale sectors found by -s; 4 when writing or closing the image fails.
    int status;
    // The image afterwards; null means unchanged.
    std::function<Bytes()> expected;
};
// GoogleTest finds PrintTo by argument-dependent lookup when it describes a parameter. Without it
// a failure would print the raw bytes of the struct instead of the row's name. The other case
// types below have one for the same reason.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class Cases : public ::testing::TestWithParam<CliCase> {};

}  // namespace

// Runs one row: flags first, then image and patch, on a fresh platform. The reference returned by
// add is read after the run, so it shows what the program left in the file. "before" is kept apart
// because a row without an expected image is compared with it.
TEST_P(Cases, ExitStatusAndImageAfterwards) {
    const CliCase& c = GetParam();
    FakePlatform p;
    const Bytes before = c.image();
    ppf::MemoryFile& image = p.add("game.bin", before);
    p.add("fix.ppf", c.patch());
    std::vector<std::string> args = c.flags;
    args.push_back("game.bin");
    args.push_back("fix.ppf");
    EXPECT_EQ(p.run(args), c.status) << p.errText;
    if (c.expected) {
        EXPECT_EQ(image.bytes(), c.expected());
    } else {
        // Equal bytes alone would also pass if the program wrote the same contents back, or wrote
        // and then repaired the image. The write count proves that refusals, checks and runs with
        // nothing to do did not touch it.
        EXPECT_EQ(image.bytes(), before) << p.outText;
        EXPECT_EQ(image.writes(), 0u);
    }
    // A run that ends, refusals included, leaves no file beside the image.
    EXPECT_EQ(p.names(), (std::set<std::string>{"game.bin", "fix.ppf"}));
    // Errors and warnings are one line each, naming what they are about.
    size_t start = 0;
    // Walks standard error line by line. If the last line has no newline, find returns npos;
    // substr then clips the oversized count to the end of the text, and start is set to the size
    // so that the loop ends.
    while (start < p.errText.size()) {
        size_t end = p.errText.find('\n', start);
        std::string line = p.errText.substr(start, end - start);
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // Lines that do not start with "error: " pass without a look at their quotes.
        if (line.rfind("error: ", 0) == 0) {
            EXPECT_NE(line.find('"'), std::string::npos) << line;
        }
        start = end == std::string::npos ? p.errText.size() : end + 1;
    }
}

// Later records overwrite earlier ones. In overlapping_later_wins "abcd" at 2 gives "01abcd67...",
// "WXYZ" at 4 gives "01abWXYZ89..." and "!!!" at 0 leaves "!!!bWXYZ89ABCDEF". Past the end, "xyz"
// at 14 needs 17 bytes where the image has 16: refused with 3, or grown to 17 with -f. "Q" at 20
// grows it to 21, with zeros at 16 to 19. In the undo rows 0x9700 is inside the BIN block but
// outside both records, so it upsets the block check alone, and a forced undo leaves it flipped.
INSTANTIATE_TEST_SUITE_P(
    Table, Cases,
    ::testing::Values(
        CliCase{"v1_applies", {}, [] { return kSmall; },
                [] { return PatchBuilder::v1().record(1, "ab").record(10, "XYZ").bytes(); }, 0,
                [] { return bytesOf("0ab3456789XYZDEF"); }},
        CliCase{"v2_applies", {}, [] { return kBig; },
                [] { return PatchBuilder::v2(kBig).record(0x20, "hello").bytes(); }, 0,
                [] { return bigWith(0x20, "hello"); }},
        CliCase{"v2_size_mismatch", {}, [] { return kBig; },
                [] { Bytes longer = kBig; longer.push_back(0); return PatchBuilder::v2(longer).record(0x20, "hello").bytes(); },
                3, nullptr},
        CliCase{"v2_size_mismatch_forced", {"-f"}, [] { return kBig; },
                [] { Bytes longer = kBig; longer.push_back(0); return PatchBuilder::v2(longer).record(0x20, "hello").bytes(); },
                0, [] { return bigWith(0x20, "hello"); }},
        CliCase{"v2_block_mismatch", {}, [] { return kBig; },
                [] { return PatchBuilder::v2(otherBig()).record(0x20, "hello").bytes(); }, 3, nullptr},
        CliCase{"v3_bin_block_passes", {}, [] { return kBig; },
                [] { return PatchBuilder::v3().blockFrom(kBig).record(0x9330, "in block").bytes(); }, 0,
                [] { return bigWith(0x9330, "in block"); }},
        CliCase{"v3_bin_block_mismatch", {}, [] { return kBig; },
                [] { return PatchBuilder::v3().blockFrom(otherBig()).record(0x40, "x").bytes(); }, 3, nullptr},
        CliCase{"v3_bin_block_mismatch_forced", {"-f"}, [] { return kBig; },
                [] { return PatchBuilder::v3().blockFrom(otherBig()).record(0x40, "x").bytes(); }, 0,
                [] { return bigWith(0x40, "x"); }},
        CliCase{"v3_gi_block_passes", {}, [] { return kBig; },
                [] { return PatchBuilder::v3().imageType(1).blockFrom(kBig).record(0x80A0, "gi").bytes(); }, 0,
                [] { return bigWith(0x80A0, "gi"); }},
        CliCase{"v3_gi_type_with_bin_block", {}, [] { return kBig; },
                [] { return PatchBuilder::v3().imageType(0).blockFrom(kBig).imageType(1).record(0x40, "x").bytes(); },
                3, nullptr},
        CliCase{"v3_without_block_check", {}, [] { return kSmall; },
                [] { return PatchBuilder::v3().record(15, "f").record(0, "z").bytes(); }, 0,
                [] { return bytesOf("z123456789ABCDEf"); }},
        CliCase{"v3_undo_data_is_not_written", {}, [] { return kBig; }, undoPatch, 0, undoPatched},
        CliCase{"v2_diz_text_only", {}, [] { return kBig; },
                [] { return PatchBuilder::v2(kBig).record(0x30, "abc").diz("About", DizStyle::TextOnly).bytes(); }, 0,
                [] { return bigWith(0x30, "abc"); }},
        CliCase{"v2_diz_with_markers", {}, [] { return kBig; },
                [] { return PatchBuilder::v2(kBig).record(0x30, "abc").diz("About", DizStyle::WithMarkers).bytes(); }, 0,
                [] { return bigWith(0x30, "abc"); }},
        CliCase{"v3_diz_text_only", {}, [] { return kSmall; },
                [] { return PatchBuilder::v3().record(3, "abc").diz("About", DizStyle::TextOnly).bytes(); }, 0,
                [] { return bytesOf("012abc6789ABCDEF"); }},
        CliCase{"v3_diz_with_markers", {}, [] { return kSmall; },
                [] { return PatchBuilder::v3().record(3, "abc").diz("About", DizStyle::WithMarkers).bytes(); }, 0,
                [] { return bytesOf("012abc6789ABCDEF"); }},
        CliCase{"overlapping_later_wins", {}, [] { return kSmall; },
                [] { return PatchBuilder::v3().record(2, "abcd").record(4, "WXYZ").record(0, "!!!").bytes(); }, 0,
                [] { return bytesOf("!!!bWXYZ89ABCDEF"); }},
        CliCase{"adjacent_records", {}, [] { return kSmall; },
                [] { return PatchBuilder::v1().record(4, "ab").record(6, "cd").record(8, "ef").bytes(); }, 0,
                [] { return bytesOf("0123abcdefABCDEF"); }},
        CliCase{"record_past_end", {}, [] { return kSmall; },
                [] { return PatchBuilder::v1().record(1, "a").record(14, "xyz").bytes(); }, 3, nullptr},
        CliCase{"record_past_end_forced", {"-f"}, [] { return kSmall; },
                [] { return PatchBuilder::v1().record(1, "a").record(14, "xyz").bytes(); }, 0,
                [] { return bytesOf("0a23456789ABCDxyz"); }},
        CliCase{"record_beyond_end_forced_leaves_zeros", {"-f"}, [] { return kSmall; },
                [] { return PatchBuilder::v3().record(20, "Q").bytes(); }, 0,
                [] { Bytes b = kSmall; b.insert(b.end(), {0, 0, 0, 0, 'Q'}); return b; }},
        CliCase{"already_patched", {}, [] { return bytesOf("0ab3456789XYZDEF"); },
                [] { return PatchBuilder::v1().record(1, "ab").record(10, "XYZ").bytes(); }, 0, nullptr},
        CliCase{"bad_magic", {}, [] { return kSmall; },
                [] { Bytes b = PatchBuilder::v3().record(1, "ab").bytes(); b[1] = 'Q'; return b; }, 2, nullptr},
        CliCase{"unknown_version", {}, [] { return kSmall; },
                [] { Bytes b = PatchBuilder::v3().record(1, "ab").bytes(); b[3] = '4'; return b; }, 2, nullptr},
        CliCase{"truncated_header", {}, [] { return kSmall; },
                [] { Bytes b = PatchBuilder::v3().bytes(); b.resize(57); return b; }, 2, nullptr},
        CliCase{"second_record_truncated", {}, [] { return kSmall; },
                [] { Bytes b = PatchBuilder::v3().record(1, "ab").record(8, "cdef").bytes(); b.pop_back(); return b; },
                2, nullptr},
        CliCase{"record_cut_before_diz", {}, [] { return kSmall; },
                [] {
                    // Builds a patch whose second record lacks its last data byte but is followed
                    // by a FILE_ID.DIZ. The cut has to come before the append, since otherwise the
                    // missing byte would be taken from the end of the file.
                    Bytes b = PatchBuilder::v3().record(1, "ab").record(8, "cdef").bytes();
                    b.pop_back();
                    Bytes t = PatchBuilder::v3().diz("x", DizStyle::TextOnly).bytes();
                    // The first 60 bytes of the second patch are its PPF 3.0 header without a
                    // validation block, so only the DIZ part is appended. A reader that let the
                    // record run on into that text would find enough bytes and accept the patch;
                    // the row demands status 2 and an untouched image.
                    b.insert(b.end(), t.begin() + 60, t.end());
                    return b;
                }, 2, nullptr},
        CliCase{"undo_restores", {"-u"}, undoPatched, undoPatch, 0, [] { return kBig; }},
        CliCase{"undo_on_unpatched_image", {"-u"}, [] { return kBig; }, undoPatch, 0, nullptr},
        CliCase{"undo_on_half_patched_image", {"-u"}, [] { return bigWith(0x10, "first"); }, undoPatch, 3, nullptr},
        CliCase{"undo_block_mismatch", {"-u"}, [] { Bytes b = undoPatched(); b[0x9700] ^= 1; return b; }, undoPatch,
                3, nullptr},
        CliCase{"undo_block_mismatch_forced", {"-u", "-f"}, [] { Bytes b = undoPatched(); b[0x9700] ^= 1; return b; },
                undoPatch, 0, [] { Bytes b = kBig; b[0x9700] ^= 1; return b; }},
        CliCase{"undo_without_undo_data", {"-u"}, [] { return bytesOf("0ab3456789ABCDEF"); },
                [] { return PatchBuilder::v3().record(1, "ab").bytes(); }, 2, nullptr},
        CliCase{"undo_ppf1", {"-u"}, [] { return bytesOf("0ab3456789ABCDEF"); },
                [] { return PatchBuilder::v1().record(1, "ab").bytes(); }, 2, nullptr},
        CliCase{"check_passes", {"-c"}, [] { return kBig; },
                [] { return PatchBuilder::v3().blockFrom(kBig).record(0x40, "x").bytes(); }, 0, nullptr},
        CliCase{"check_block_mismatch", {"-c"}, [] { return kBig; },
                [] { return PatchBuilder::v3().blockFrom(otherBig()).record(0x40, "x").bytes(); }, 3, nullptr},
        CliCase{"check_past_end", {"-c"}, [] { return kSmall; },
                [] { return PatchBuilder::v1().record(15, "xy").bytes(); }, 3, nullptr},
        CliCase{"check_already_patched", {"-c"}, [] { return bytesOf("0ab3456789ABCDEF"); },
                [] { return PatchBuilder::v1().record(1, "ab").bytes(); }, 0, nullptr},
        CliCase{"check_undo_passes", {"-c", "-u"}, undoPatched, undoPatch, 0, nullptr},
        CliCase{"check_undo_on_unpatched", {"-c", "-u"}, [] { return kBig; }, undoPatch, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// An undo says "nothing to do" only where the image holds the undo bytes
// at every byte the patch writes; anything else is refused as before.
struct OriginalCase {
    // The patch comes before the image in this struct, the reverse of CliCase, and both are
    // std::function<Bytes()>. Swapping them in a row would still compile.
    const char* name;
    std::function<Bytes()> patch;
    std::function<Bytes()> image;
    int status;
    const char* says;  // on standard output, or standard error for a refusal
};
void PrintTo(const OriginalCase& c, std::ostream* os) { *os << c.name; }

// Two records over the same bytes: undoing writes the first one's undo bytes last.
Bytes overlappingPatch() {
    // Applied in order, the records give "abcdef" at 0x20 and then "abXYef". Undone in reverse,
    // "cd" goes back at 0x22 and then "ORIGIN" covers all six bytes. An untouched image therefore
    // holds "ORIGIN", while "ORcdIN", which carries the second record's undo bytes, is not a state
    // that undoing can leave. There is no validation block, so the result depends on the records
    // alone.
    return PatchBuilder::v3()
        .withUndo()
        .record(0x20, bytesOf("abcdef"), bytesOf("ORIGIN"))
        .record(0x22, bytesOf("XY"), bytesOf("cd"))
        .bytes();
}

class UndoOnOriginal : public ::testing::TestWithParam<OriginalCase> {};

// Runs -u against images that are original, half undone, foreign or ambiguous. It tells apart a
// successful no-op, a refusal and a real undo by status, message and write count.
TEST_P(UndoOnOriginal, NothingToDoOnlyWhereTheOriginalIsProvablyThere) {
    const OriginalCase& c = GetParam();
    FakePlatform p;
    const Bytes before = c.image();
    ppf::MemoryFile& image = p.add("game.bin", before);
    p.add("fix.ppf", c.patch());
    EXPECT_EQ(p.run({"-u", "game.bin", "fix.ppf"}), c.status) << p.errText;
    // Results go to standard output and refusals to standard error, so the expected status selects
    // the stream that is searched. A message on the wrong stream fails the test.
    EXPECT_NE((c.status == 0 ? p.outText : p.errText).find(c.says), std::string::npos)
        << p.outText << p.errText;
    // The no-write check applies to refusals and to rows whose expected text contains "nothing to
    // do". A row has to spell out those words to get it. The "patch_changes_nothing" row expects
    // "restored" and is free to write.
    if (c.status != 0 || std::string(c.says).find("nothing to do") != std::string::npos) {
        EXPECT_EQ(image.bytes(), before);
        EXPECT_EQ(image.writes(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoOnOriginal,
    ::testing::Values(
        OriginalCase{"original", undoPatch, [] { return kBig; }, 0,
                     "Image \"game.bin\" already holds the original: nothing to do.\n"},
        OriginalCase{"half_undone", undoPatch, [] { return bigWith(0x9400, "in the block"); }, 3,
                     "does not hold this patch's bytes"},
        OriginalCase{"something_else", undoPatch, [] { return bigWith(0x10, "other"); }, 3,
                     "does not hold this patch's bytes"},
        // Where a later record's undo bytes disagree with the first one's,
        // the first one's count: they are what undoing leaves.
        OriginalCase{"overlapping_original", overlappingPatch, [] { return edit(kBig, 0x20, "ORIGIN"); },
                     0, "already holds the original"},
        OriginalCase{"overlapping_later_undo_bytes", overlappingPatch,
                     [] { return edit(kBig, 0x20, "ORcdIN"); }, 3, "does not hold this patch's bytes"},
        // A record whose new bytes equal its old ones: the image holds the
        // patch too, so the undo runs as it always did.
        OriginalCase{"patch_changes_nothing",
                     [] {
                         // The four bytes at 0x10 to 0x13 serve as new data over themselves, so
                         // new and undo bytes are equal and the patched and original states cannot
                         // be told apart. The patched reading wins, and the run reports "restored"
                         // instead of "nothing to do".
                         const Bytes same(kBig.begin() + 0x10, kBig.begin() + 0x14);
                         return PatchBuilder::v3().withUndo().recordOver(kBig, 0x10, same).bytes();
                     },
                     [] { return kBig; }, 0, "restored"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, AReadOnlyImageSaysHowToAllowWriting) {
    FakePlatform p;
    ppf::MemoryFile& image = p.add("game.bin", kSmall);
    p.add("fix.ppf", PatchBuilder::v1().record(1, "ab").bytes());
    // The file stays readable and only writing is denied. That separates this case from a missing
    // image, which also ends with status 2 but has another message.
    p.readOnly.insert("game.bin");
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 2);
    EXPECT_NE(p.errText.find("error: image \"game.bin\" is read-only, so it cannot be written "
                             "(Permission denied); to allow writing it: chmod u+w \"game.bin\"\n"),
              std::string::npos)
        << p.errText;
    EXPECT_EQ(image.writes(), 0u);
    // A check only reads, and a read-only image is no obstacle to it.
    EXPECT_EQ(p.run({"-c", "game.bin", "fix.ppf"}), 0) << p.errText;
}

// Captures one successful undo and one refusal at a console 40 columns wide, so that wrapping is
// tested on text from both output streams. It checks the line lengths first and then that wrapping
// lost, added or split no word.
TEST(Cli, MessagesWrapAtWordsToTheConsolesWidth) {
    FakePlatform p;
    p.width = 40;
    p.add("game.bin", kBig);
    p.add("fix.ppf", undoPatch());
    EXPECT_EQ(p.run({"-u", "game.bin", "fix.ppf"}), 0);
    p.add("other.bin", bigWith(0x10, "other"));
    EXPECT_EQ(p.run({"-u", "other.bin", "fix.ppf"}), 3);
    size_t lines = 0, start = 0;
    // Takes the lines that end in a newline; start moves past each newline in the loop's step. The
    // limit below is strict, so a line has at most 39 characters and the last column stays free.
    for (size_t end; (end = p.screen.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
        const std::string line = p.screen.substr(start, end - start);
        EXPECT_LT(line.size(), 40u) << line;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
    }
    // Guards against an empty pass: with nothing on the screen the loop above would check no line
    // and still succeed.
    EXPECT_GT(lines, 6u) << p.screen;
    // The words are all there: only the breaks moved.
    auto words = [](const std::string& text) {
        std::vector<std::string> out;
        std::string word;
        // The added space ends the last word, which would otherwise be left in "word" and dropped
        // when the text does not end in a space or newline. Runs of separators give no empty words
        // because of the check before push_back.
        for (char c : text + " ") {
            if (c == ' ' || c == '\n') {
                if (!word.empty()) out.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        return out;
    };
    std::string both = p.outText + p.errText;
    std::vector<std::string> all = words(p.screen), unwrapped = words(both);
    // The screen holds both streams in the order they were shown, while "both" puts standard
    // output before standard error. Sorting removes that difference in order but keeps duplicates,
    // so a repeated or lost word still shows up.
    std::sort(all.begin(), all.end());
    std::sort(unwrapped.begin(), unwrapped.end());
    EXPECT_EQ(all, unwrapped);
}

TEST(Cli, AlreadyPatchedImageIsReportedAndNotWritten) {
    FakePlatform p;
    ppf::MemoryFile& image = p.add("game.bin", bytesOf("0ab3456789ABCDEF"));
    p.add("fix.ppf", PatchBuilder::v1().record(1, "ab").bytes());
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 0);
    EXPECT_EQ(image.writes(), 0u);
    EXPECT_NE(p.outText.find("already holds this patch"), std::string::npos) << p.outText;
}

TEST(Cli, ShowsDescriptionAndDizBeforeValidating) {
    FakePlatform p;
    p.add("game.bin", kBig);
    // The patch is well formed but its block comes from otherBig, so validation must refuse it.
    // The run ends with 3 and still has to have printed the description and the DIZ, which lets a
    // user see what the patch is before reading why it was refused.
    p.add("fix.ppf", PatchBuilder::v3()
                         .description("Intro fix \x84")
                         .blockFrom(otherBig())
                         .record(0x40, "x")
                         .diz("Line one\r\nLine two", DizStyle::TextOnly)
                         .bytes());
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 3);
    // Patch text is read as code page 437, where byte 0x84 is a lower-case a with diaeresis, and
    // is printed as UTF-8, where that letter is C3 A4. The DIZ check that follows shows the CR LF
    // pairs turned into plain newlines with each line indented by two spaces.
    EXPECT_NE(p.outText.find("Description: Intro fix \xC3\xA4\n"), std::string::npos) << p.outText;
    EXPECT_NE(p.outText.find("FILE_ID.DIZ:\n  Line one\n  Line two\n"), std::string::npos) << p.outText;
    // 0x9384 is 0x9320 + 100, the byte otherBig flips in the BIN block. The message gives the
    // first differing offset, not the start of the block.
    EXPECT_NE(p.errText.find("differs from the patch's validation block at offset 0x9384"), std::string::npos)
        << p.errText;
}

// One answer to the question asked after a failed block check. "patched" and "status" go together:
// a yes gives 0 and a written image, anything else gives 3 and an unchanged one.
struct PromptCase {
    const char* name;
    bool console;
    std::string keys;
    int status;
    bool patched;
    int keyWaits;
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class Prompt : public ::testing::TestWithParam<PromptCase> {};

// The patch carries a block from otherBig, so without -f the run reaches the question. At a
// console one key decides; elsewhere the run must refuse without reading input, since a script
// would otherwise hang or have its input consumed.
TEST_P(Prompt, AsksOnlyAtAConsole) {
    const PromptCase& c = GetParam();
    FakePlatform p;
    p.stdinConsole = c.console;
    p.keys = c.keys;
    ppf::MemoryFile& image = p.add("game.bin", kBig);
    p.add("fix.ppf", PatchBuilder::v3().blockFrom(otherBig()).record(0x40, "x").bytes());
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), c.status);
    EXPECT_EQ(image.bytes(), c.patched ? bigWith(0x40, "x") : kBig);
    EXPECT_EQ(p.keyWaits, c.keyWaits);
    EXPECT_EQ(p.linesRead, 0);  // one key, no Enter
    EXPECT_EQ(p.errText.find("Apply anyway? (y/n)") != std::string::npos, c.console) << p.errText;
}

// The end_of_input row uses std::string(1, '\0') because a plain "\0" literal would convert to an
// empty string and lose the key. The unattended row has a "y" ready on purpose: status 3 with no
// key waits shows that it was not read.
INSTANTIATE_TEST_SUITE_P(
    Answers, Prompt,
    ::testing::Values(PromptCase{"yes", true, "y", 0, true, 1},
                      PromptCase{"yes_capital", true, "Y", 0, true, 1},
                      PromptCase{"no", true, "n", 3, false, 1},
                      PromptCase{"anything_else", true, "m", 3, false, 1},
                      PromptCase{"end_of_input", true, std::string(1, '\0'), 3, false, 1},
                      PromptCase{"unattended", false, "y", 3, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct PauseCase {
    const char* name;
    // Null leaves the variable unset, which is a different case from setting it to "0".
    const char* pauseVariable;
    bool alone;
    bool console;
    bool waits;
};
void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class Pause : public ::testing::TestWithParam<PauseCase> {};

// Two things can ask for the pause: the variable set to "1", or the program being alone in its
// console. Both also need standard input to be a console, as the two unattended rows show. The
// prompt and the wait must come together, so the count and the text are tested against the same
// flag.
TEST_P(Pause, WaitsForAKeyOnlyWhenTheWindowWouldClose) {
    const PauseCase& c = GetParam();
    FakePlatform p;
    if (c.pauseVariable) p.env["APPLYPPF_PAUSE"] = c.pauseVariable;
    p.alone = c.alone;
    p.stdinConsole = c.console;
    p.add("game.bin", kSmall);
    p.add("fix.ppf", PatchBuilder::v1().record(1, "ab").bytes());
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 0);
    EXPECT_EQ(p.keyWaits, c.waits ? 1 : 0);
    EXPECT_EQ(p.errText.find("Press any key to close this window") != std::string::npos, c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, Pause,
    ::testing::Values(PauseCase{"variable_at_console", "1", false, true, true},
                      PauseCase{"variable_unattended", "1", false, false, false},
                      PauseCase{"variable_not_1", "0", false, true, false},
                      PauseCase{"alone_at_console", nullptr, true, true, true},
                      PauseCase{"alone_unattended", nullptr, true, false, false},
                      PauseCase{"shared_console", nullptr, false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, PausesAfterAnErrorToo) {
    FakePlatform p;
    p.env["APPLYPPF_PAUSE"] = "1";
    p.stdinConsole = true;
    // Neither file exists, so the run fails early with status 2. The pause has to cover such exits
    // as well, or a window opened for the program would close before the error could be read.
    EXPECT_EQ(p.run({"missing.bin", "missing.ppf"}), 2);
    EXPECT_EQ(p.keyWaits, 1);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public ::testing::TestWithParam<UsageCase> {};

// "a" is a usable image and "b" a well-formed patch, so a rejection here comes from the form of
// the command line and not from a file. Status 1 keeps these mistakes apart from the 2 of files
// that cannot be used.
TEST_P(Usage, IsRejectedWithStatus1) {
    FakePlatform p;
    p.add("a", kSmall);
    p.add("b", PatchBuilder::v1().record(1, "x").bytes());
    EXPECT_EQ(p.run(GetParam().args), 1);
    EXPECT_NE(p.errText.find(GetParam().message), std::string::npos) << p.errText;
    EXPECT_EQ(p.files["a"]->bytes(), kSmall);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Usage,
    ::testing::Values(UsageCase{"nothing", {}, "IMAGE and PATCH are needed"},
                      UsageCase{"one_file", {"a"}, "IMAGE and PATCH are needed"},
                      UsageCase{"three_files", {"a", "b", "c"}, "more than one image among the files"},
                      UsageCase{"unknown_option", {"-x", "a", "b"}, "unknown option \"-x\""},
                      UsageCase{"info_with_two_files", {"-i", "a", "b"}, "-i takes one file name"},
                      UsageCase{"info_with_force", {"-i", "-f", "b"}, "-i cannot be combined"},
                      UsageCase{"check_with_force", {"-c", "-f", "a", "b"}, "-f has no use"},
                      UsageCase{"same_file", {"b", "b"}, "IMAGE and PATCH are the same file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, HelpAndOptionEnd) {
    FakePlatform p;
    EXPECT_EQ(p.run({"-h"}), 0);
    EXPECT_NE(p.outText.find("ApplyPPF -u [-f] IMAGE PATCH"), std::string::npos);

    // After "--" a name may start with a dash.
    FakePlatform q;
    ppf::MemoryFile& image = q.add("-game.bin", kSmall);
    q.add("fix.ppf", PatchBuilder::v1().record(0, "Z").bytes());
    // Options before "--" still count, and after it "-game.bin" is taken as a file name. The
    // platform is a new one, so the output of the help run cannot satisfy or disturb this check.
    EXPECT_EQ(q.run({"-f", "--", "-game.bin", "fix.ppf"}), 0) << q.errText;
    EXPECT_EQ(image.bytes(), bytesOf("Z123456789ABCDEF"));
}

TEST(Cli, MissingFilesAreNamed) {
    FakePlatform p;
    p.add("fix.ppf", PatchBuilder::v1().record(0, "Z").bytes());
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 2);
    // The whole text is compared, so a second message or a hint added to standard error would fail
    // this test too. The two halves have one file missing each, which pins down the words "image"
    // and "patch" in the message.
    EXPECT_EQ(p.errText, "error: cannot open image \"game.bin\": No such file or directory\n");

    FakePlatform q;
    q.add("game.bin", kSmall);
    EXPECT_EQ(q.run({"game.bin", "fix.ppf"}), 2);
    EXPECT_EQ(q.errText, "error: cannot open patch \"fix.ppf\": No such file or directory\n");
}

TEST(Cli, BrokenPatchMessageNamesThePatch) {
    FakePlatform p;
    p.add("game.bin", kSmall);
    // A PPF 1.0 header takes 56 bytes. The record after it needs a 4-byte offset, a 1-byte count
    // and 1 data byte, 6 in all; dropping the last byte of the patch leaves 5. These are the
    // numbers the message must give, with the records counted from 1.
    Bytes broken = PatchBuilder::v1().record(0, "Z").bytes();
    broken.pop_back();
    p.add("fix.ppf", broken);
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 2);
    EXPECT_EQ(p.errText,
              "error: patch \"fix.ppf\": record 1 at patch offset 56 is cut short: it needs 6 bytes, "
              "only 5 remain\n");
}

TEST(Cli, UnreadableImageIsStatus2) {
    FakePlatform p;
    ppf::MemoryFile& image = p.add("game.bin", kSmall);
    p.add("fix.ppf", PatchBuilder::v1().record(0, "Z").bytes());
    // The failure is switched on after the file is in place, so opening works and the first read
    // fails. The message therefore has to come from the reading path and not from the one for
    // missing files.
    image.failReads(true);
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 2);
    EXPECT_NE(p.errText.find("error: image \"game.bin\": reading failed"), std::string::npos) << p.errText;
}

TEST(Cli, WriteFailurePartWayIsStatus4WithRecovery) {
    FakePlatform p;
    ppf::MemoryFile& image = p.add("game.bin", kSmall);
    p.add("fix.ppf", PatchBuilder::v1().record(1, "ab").record(8, "cd").bytes());
    // Lets one write to the image succeed and fails the next, so "ab" at 1 lands and "cd" at 8
    // does not. The limit is set on the image's own file object, which leaves the journal beside
    // it free to be written.
    image.failWriteAfter(1);
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 4);
    EXPECT_EQ(image.bytes(), bytesOf("0ab3456789ABCDEF"));  // the first write landed
    EXPECT_NE(p.errText.find("error: image \"game.bin\": writing 2 bytes at offset 0x8 failed: simulated write "
                             "failure; the image may now be partly patched"),
              std::string::npos)
        << p.errText;
    // The journal's name is the image's name with ".applyppf-journal" appended. It stays behind
    // after this failure, because the next run needs it to recognise the half-written image as its
    // own work.
    EXPECT_NE(p.errText.find("run the same command again to finish it (journal \"game.bin.applyppf-journal\""),
              std::string::npos)
        << p.errText;

    // Following that advice finishes the job, without -f.
    image.failWriteAfter(UINT64_MAX);
    // Clears the first run's error so that a failure below shows the text of the second run alone.
    // That run sees an image that is neither original nor fully patched, finishes it with the
    // journal's help to "0ab34567cdABCDEF", and must then remove the journal, as the check on the
    // names shows.
    p.errText.clear();
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_EQ(image.bytes(), bytesOf("0ab34567cdABCDEF"));
    EXPECT_NE(p.outText.find("the interrupted run is finished"), std::string::npos) << p.outText;
    EXPECT_EQ(p.names(), (std::set<std::string>{"game.bin", "fix.ppf"}));
}

TEST(Cli, UndoWriteFailureExplainsRecovery) {
    FakePlatform p;
    ppf::MemoryFile& image = p.add("game.bin", undoPatched());
    p.add("fix.ppf", undoPatch());
    // The very first write to the image fails, but two of its bytes still land, as when a disk
    // gives out in mid-write. Bytes 0x10 and 0x11 then hold the original again while 0x12 still
    // has the "r" of "first". The test relies on the undo's first image write being the one at
    // 0x10.
    image.failWriteAfter(0, 2);
    EXPECT_EQ(p.run({"-u", "game.bin", "fix.ppf"}), 4);
    EXPECT_NE(p.errText.find("partly restored"), std::string::npos) << p.errText;
    EXPECT_EQ(image.bytes()[0x10], kBig[0x10]);  // two bytes of the first write landed
    EXPECT_EQ(image.bytes()[0x12], static_cast<uint8_t>('r'));
}

TEST(Cli, CloseFailureIsStatus4) {
    FakePlatform p;
    // Every write succeeds here and only the close fails. Data can still be lost at that point, so
    // the run must report 4 like a failed write and not claim success.
    p.failClose = true;
    p.add("game.bin", kSmall);
    p.add("fix.ppf", PatchBuilder::v1().record(1, "ab").bytes());
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 4);
    EXPECT_NE(p.errText.find("closing it failed: simulated close failure"), std::string::npos) << p.errText;
}

TEST(Cli, InfoShowsEverything) {
    FakePlatform p;
    // imageType comes before blockFrom, so the block is taken for the GI place, 0x80A0. The two
    // records bring 2 + 3 = 5 bytes of new data; the undo bytes are not counted.
    p.add("fix.ppf", PatchBuilder::v3()
                         .description("Hello")
                         .imageType(1)
                         .blockFrom(kBig)
                         .withUndo()
                         .record(1, bytesOf("ab"), bytesOf("cd"))
                         .record(9, bytesOf("xyz"), bytesOf("uvw"))
                         .diz("About \xC9\xCD\xBB", DizStyle::WithMarkers)
                         .bytes());
    EXPECT_EQ(p.run({"-i", "fix.ppf"}), 0) << p.errText;
    // The DIZ text is "About " and three box-drawing bytes, 9 in all. The markers
    // @BEGIN_FILE_ID.DIZ and @END_FILE_ID.DIZ add 18 and 16, which makes the 43 in the length
    // field. Bytes C9, CD and BB are box-drawing characters in code page 437 and come out as three
    // UTF-8 bytes each. The comparison is exact, so the column alignment counts too.
    EXPECT_EQ(p.outText,
              "Patch:        fix.ppf\n"
              "Version:      PPF 3.0\n"
              "Description:  Hello\n"
              "Image type:   GI\n"
              "Validation:   1024-byte block at 0x80A0\n"
              "Undo data:    yes\n"
              "Records:      2 (5 bytes of new data)\n"
              "FILE_ID.DIZ:  9 bytes, the length field (43) counts the text and its markers\n"
              "About \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n");

    FakePlatform q;
    // A PPF 2.0 patch stores the size of its image as well as a block: 0x9800 is 38912 bytes. Both
    // must be named, since either one can cause a refusal.
    q.add("fix.ppf", PatchBuilder::v2(kBig).record(1, "a").bytes());
    EXPECT_EQ(q.run({"-i", "fix.ppf"}), 0);
    EXPECT_NE(q.outText.find("Validation:   image size 38912 bytes and 1024-byte block at 0x9320\n"),
              std::string::npos) << q.outText;
    EXPECT_NE(q.outText.find("FILE_ID.DIZ:  none\n"), std::string::npos);

    FakePlatform r;
    // Five bytes are also far too short for a header. The expected message shows that the version
    // is judged before the length, so a newer format is named as such instead of being called cut
    // short.
    r.add("fix.ppf", bytesOf("PPF50"));
    EXPECT_EQ(r.run({"-i", "fix.ppf"}), 2);
    EXPECT_NE(r.errText.find("unknown PPF version \"PPF50\""), std::string::npos) << r.errText;
}

TEST(Cli, ProgressOnlyAtAConsoleAndCleared) {
    PatchBuilder b = PatchBuilder::v3();
    // The records are 250 bytes long and start 300 bytes apart, so they neither touch nor overlap.
    // The last one ends at 2999 * 300 + 250 = 899950, inside the 900000-byte image below, so the
    // run needs no -f.
    for (int i = 0; i < 3000; ++i) b.record(static_cast<uint64_t>(i) * 300, Bytes(250, 'p'));
    const Bytes patch = b.bytes();
    for (bool console : {true, false}) {
        FakePlatform p;
        p.stderrConsole = console;
        p.tick = 0.3;
        p.add("game.bin", patternImage(3000 * 300));
        p.add("fix.ppf", patch);
        EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 0);
        // The progress line starts with a carriage return so that it redraws in place. In a
        // redirected error stream such text would pile up, hence the second pass, where it must be
        // absent.
        EXPECT_EQ(p.errText.find("\rApplying: ") != std::string::npos, console) << p.errText;
        if (console) {
            EXPECT_NE(p.errText.find("of 3000 records)"), std::string::npos);
            EXPECT_EQ(p.errText.back(), '\r');  // the line is blanked at the end
        }
    }
}

// --- Raw CD sectors: the report, -e, -s and the mend key ---

namespace {

constexpr size_t kSector = ppf::cd::kSectorSize;
// The sector, counted from 0, whose stored codes do not match its data even before patching. A
// mend after a fresh apply has to leave it alone, because its mismatch was not made by the patch.
constexpr uint64_t kProtectedSector = 4;

// An index past the end gives an image with no mismatched sector: rawImage(5, 99) is consistent
// throughout, and the scan tests use it that way.
Bytes rawImage(size_t sectors, size_t protectedSector = kProtectedSector) {
    return rawMode2Image(sectors, protectedSector);
}

const Bytes kRaw = rawImage(6);

// Changes user data in sectors 1, 2 and the protected one.
Bytes rawPatch() {
    // The offsets lie in the user data of Mode 2 Form 1 sectors, which runs from byte 24 to 2071,
    // so the records change data and leave the stored codes behind. Sectors 1 and 2 become stale,
    // and sector 4 did not match to begin with. This is where the reports get "3 stale" and "2 to
    // mend".
    return PatchBuilder::v3()
        .withUndo()
        .recordOver(kRaw, 1 * kSector + 100, bytesOf("one"))
        .recordOver(kRaw, 2 * kSector + 24, bytesOf("two"))
        .recordOver(kRaw, kProtectedSector * kSector + 500, bytesOf("four"))
        .bytes();
}

Bytes rawPatched() {
    Bytes b = edit(kRaw, 1 * kSector + 100, "one");
    b = edit(b, 2 * kSector + 24, "two");
    return edit(b, kProtectedSector * kSector + 500, "four");
}

// What -e leaves: sectors 1 and 2 recomputed, the protected one as patched.
Bytes rawMended() {
    // recompute rewrites the codes of one sector in place from its data, so the data has to be
    // patched first. Run before the edits, it would give codes for the old bytes.
    Bytes b = rawPatched();
    ppf::cd::recompute(b.data() + 1 * kSector);
    ppf::cd::recompute(b.data() + 2 * kSector);
    return b;
}

struct ReportCase {
    const char* name;
    std::vector<std::string> flags;
    std::function<Bytes()> image;
    std::function<Bytes()> expected;
    std::vector<std::string> says;  // lines or parts of lines on standard output
    // Text that must not appear on standard output, which catches a report that claims too much,
    // such as "mended" after a plain apply. Matching is by substring and case-sensitive, so "To
    // mend" does not trip a row that forbids "mended".
    const char* neverSays;
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

// The rows differ in what is known about the sectors before the patch. With the unpatched image at
// hand, sector 4 is seen to have been wrong already and is spared, so -e mends 2. With an image
// that is already patched, that knowledge is gone and -e mends all 3. Undoing mended sectors 1 and
// 2 must restore their codes along with the data, because the records alone do not hold them.
const ReportCase kReportCases[] = {
    {"Apply", {}, [] { return kRaw; }, rawPatched,
     {"CD sectors: the patch touches 3 data sectors; 3 of them now have stale EDC/ECC codes; "
      "1 sector that did not match before keeps its codes as they were.\n",
      "To mend only the 2 that matched before: undo (ApplyPPF -u \"game.bin\" \"fix.ppf\"), then "
      "apply again with ApplyPPF -e \"game.bin\" \"fix.ppf\"\n"},
     "mended"},
    {"ApplyMending", {"-e"}, [] { return kRaw; }, rawMended,
     {"CD sectors: the patch touches 3 data sectors; 2 mended (EDC/ECC recomputed); 1 sector that "
      "did not match before keeps its codes as they were.\n"},
     "To mend"},
    {"Check", {"-c"}, [] { return kRaw; }, nullptr,
     {"applying it would leave 3 of them with stale EDC/ECC codes; add -e to mend 2 (1 sector"},
     "mended"},
    {"CheckMending", {"-c", "-e"}, [] { return kRaw; }, nullptr,
     {"applying it would leave 3 of them with stale EDC/ECC codes: -e would mend 2; 1 sector"},
     "mended"},
    {"AlreadyPatched", {}, rawPatched, nullptr,
     {"already holds this patch", "3 of them have stale EDC/ECC codes.\n",
      "To mend them: ApplyPPF -e \"game.bin\" \"fix.ppf\"\n"},
     "mended"},
    {"AlreadyPatchedMending", {"-e"}, rawPatched,
     [] {
         Bytes b = rawMended();
         // rawMended spares sector 4, so its codes are recomputed here as well: on an already
         // patched image the program cannot know that this sector was wrong before.
         ppf::cd::recompute(b.data() + kProtectedSector * kSector);
         return b;
     },
     {"already holds this patch", "3 had stale EDC/ECC codes and were mended (their state before "
                                  "the patch is unknown)"},
     "To mend"},
    {"UndoMending", {"-u", "-e"}, rawMended, [] { return kRaw; },
     {"restored", "the patch touches 3 data sectors; 2 mended (EDC/ECC recomputed); 1 sector that "
                  "did not match before keeps"},
     "To mend"},
    // What -e left is undone with its codes: the round trip of -e decides.
    {"UndoPlainAfterMending", {"-u"}, rawMended, [] { return kRaw; },
     {"restored", "the patch touches 3 data sectors; 2 mended (EDC/ECC recomputed); 1 sector that "
                  "did not match before keeps"},
     "To mend"},
    {"UndoCheckAfterMending", {"-c", "-u"}, rawMended, nullptr,
     {"undoing it would leave 3 of them with stale EDC/ECC codes: the undo would mend 2; 1 sector"},
     "add -e"},
    // A plain apply undone: the records alone, the codes as they were.
    {"UndoPlainAfterPlainApply", {"-u"}, rawPatched, [] { return kRaw; }, {"restored"}, "mended"},
    {"NotRawSaysNothing", {}, [] { return kBig; }, [] { return bigWith(3000, "x"); }, {"Done"},
     "CD sectors"},
    {"NotRawMending", {"-e"}, [] { return kBig; }, [] { return bigWith(3000, "x"); },
     {"Done", "CD sectors: the image holds no raw CD data sectors (2352 bytes, with sync) where "
              "the patch writes: nothing to mend.\n"},
     "mended"},
};

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, SaysWhatTheSectorsAreLeftIn) {
    const ReportCase& c = GetParam();
    FakePlatform p;
    const Bytes before = c.image();
    ppf::MemoryFile& image = p.add("game.bin", before);
    // Tells the two kinds of image apart by size: the raw one has 6 * 2352 = 14112 bytes, kBig
    // 38912. A new row with a raw image of another length would get the wrong patch.
    const bool raw = before.size() == kRaw.size();
    p.add("fix.ppf", raw ? rawPatch()
                         : PatchBuilder::v3().withUndo().recordOver(kBig, 3000, bytesOf("x")).bytes());
    std::vector<std::string> args = c.flags;
    args.push_back("game.bin");
    args.push_back("fix.ppf");
    // Every row ends with 0, the checks that foresee stale sectors included: stale codes are
    // reported after an apply, not treated as an error. Only -s turns them into a status of its
    // own.
    EXPECT_EQ(p.run(args), 0) << p.errText;
    for (const std::string& text : c.says) EXPECT_NE(p.outText.find(text), std::string::npos) << p.outText;
    EXPECT_EQ(p.outText.find(c.neverSays), std::string::npos) << p.outText;
    EXPECT_EQ(image.bytes(), c.expected ? c.expected() : before);
}

INSTANTIATE_TEST_SUITE_P(Sectors, Report, ::testing::ValuesIn(kReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes one image through apply, repeated apply and both forms of undo. The order matters, since
// each run starts from the bytes the last one left and the final undo needs the original to be
// back already.
TEST(Cli, ApplyAndUndoWithMendingGiveBackTheOriginal) {
    FakePlatform p;
    ppf::MemoryFile& image = p.add("game.bin", kRaw);
    // A record that writes into a sector's parity as well.
    p.add("fix.ppf", PatchBuilder::v3()
                         .withUndo()
                         .recordOver(kRaw, 1 * kSector + 2090, bytesOf("data and parity"))
                         .recordOver(kRaw, 3 * kSector + 24, bytesOf("three"))
                         .bytes());
    EXPECT_EQ(p.run({"-e", "game.bin", "fix.ppf"}), 0) << p.errText;
    // In a Mode 2 Form 1 sector the parity starts at byte 2076, so the 15 bytes written at 2090
    // fall inside it, and -e replaces them with computed codes. The image then differs from what
    // the records say. The next runs must still recognise it as patched, which a plain comparison
    // with the records would deny.
    EXPECT_TRUE(ppf::cd::isConsistent(image.bytes().data() + 1 * kSector));
    // Again: the image holds the patch, with -e's codes where the record
    // wrote other ones.
    EXPECT_EQ(p.run({"-e", "game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_NE(p.outText.find("already holds this patch"), std::string::npos);
    // Plain undo sees that the difference is -e's codes and gives the
    // original back, the parity the record wrote into included; so does -u -e.
    EXPECT_EQ(p.run({"-u", "game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_EQ(image.bytes(), kRaw);
    // Applies again so that the combined -u -e starts from the same mended state the plain undo
    // had. Both forms have to arrive at the same original bytes.
    EXPECT_EQ(p.run({"-e", "game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_EQ(p.run({"-u", "-e", "game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_EQ(image.bytes(), kRaw);
    // A second undo: the original is there already.
    EXPECT_EQ(p.run({"-u", "game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_NE(p.outText.find("already holds the original"), std::string::npos) << p.outText;
    EXPECT_EQ(image.bytes(), kRaw);
}

struct MendKeyCase {
    const char* name;
    std::string keys;
    std::function<Bytes()> expected;
    // Two waits mean that the first key mended the sectors and a second one was then asked for to
    // close the window. With one wait the first key closed it.
    int waits;
};
void PrintTo(const MendKeyCase& c, std::ostream* os) { *os << c.name; }

class MendKey : public ::testing::TestWithParam<MendKeyCase> {};

TEST_P(MendKey, NamedKeyMendsWhatTheWriteLeftStale) {
    const MendKeyCase& c = GetParam();
    FakePlatform p;
    p.env["APPLYPPF_PAUSE"] = "1";
    p.stdinConsole = true;
    p.keys = c.keys;
    ppf::MemoryFile& image = p.add("game.bin", kRaw);
    p.add("fix.ppf", rawPatch());
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 0) << p.errText;
    // The offer counts 2, not the 3 stale sectors of the report, since sector 4 did not match
    // before the patch. Its wording replaces the usual line about closing the window, because one
    // key now has two uses.
    EXPECT_NE(p.errText.find("Press M to mend the 2 that matched, any other key to close this "
                             "window"),
              std::string::npos)
        << p.errText;
    EXPECT_EQ(p.keyWaits, c.waits);
    EXPECT_EQ(image.bytes(), c.expected());
    EXPECT_EQ(p.outText.find("Mended 2 sectors of image \"game.bin\" (EDC/ECC recomputed).\n") !=
                  std::string::npos,
              c.waits == 2);
    // Then a plain undo gives the original back, with the codes the key
    // wrote undone too; the protected sector keeps its wrong EDC.
    p.env.erase("APPLYPPF_PAUSE");
    // This undo starts from a mended image in the "m" and "M" rows and from a plainly patched one
    // in the other. With the pause variable gone it neither offers a mend nor waits for a key.
    EXPECT_EQ(p.run({"-u", "game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_EQ(image.bytes(), kRaw);
}

INSTANTIATE_TEST_SUITE_P(Sectors, MendKey,
                         ::testing::Values(MendKeyCase{"Lower", "m", rawMended, 2},
                                           MendKeyCase{"Upper", "M", rawMended, 2},
                                           MendKeyCase{"OtherKey", " ", rawPatched, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers when the offer is made: not after -e, which leaves nothing it could mend; not without a
// pause, where no key would be read; and for an already patched image with all 3 sectors, since
// their earlier state is unknown.
TEST(Cli, NoMendOfferWithoutStaleSectorsOrWithoutAPause) {
    FakePlatform p;  // mended already: nothing to offer
    p.env["APPLYPPF_PAUSE"] = "1";
    p.stdinConsole = true;
    p.add("game.bin", kRaw);
    p.add("fix.ppf", rawPatch());
    EXPECT_EQ(p.run({"-e", "game.bin", "fix.ppf"}), 0);
    EXPECT_EQ(p.errText.find("Press M"), std::string::npos);
    EXPECT_NE(p.errText.find("Press any key to close this window"), std::string::npos);
    EXPECT_EQ(p.keyWaits, 1);

    FakePlatform q;  // no pause: no key is read at all
    q.add("game.bin", kRaw);
    q.add("fix.ppf", rawPatch());
    EXPECT_EQ(q.run({"game.bin", "fix.ppf"}), 0);
    EXPECT_EQ(q.keyWaits, 0);
    EXPECT_EQ(q.errText.find("Press"), std::string::npos);

    FakePlatform r;  // already patched: every stale touched sector is offered
    r.env["APPLYPPF_PAUSE"] = "1";
    r.stdinConsole = true;
    r.keys = "m";
    ppf::MemoryFile& image = r.add("game.bin", rawPatched());
    r.add("fix.ppf", rawPatch());
    EXPECT_EQ(r.run({"game.bin", "fix.ppf"}), 0);
    EXPECT_NE(r.errText.find("Press M to mend the 3 stale sectors, any other key"), std::string::npos)
        << r.errText;
    // Sector 4 is included here, unlike in the MendKey rows: on an image that came in patched, the
    // key mends it too.
    for (uint64_t s : {1, 2, 4}) EXPECT_TRUE(ppf::cd::isConsistent(image.bytes().data() + s * kSector));
}

// Runs -s on images with no stale sector, one, more than the list shows, and no raw sectors at
// all. Stale sectors give 3, their absence gives 0 and a file that cannot be read gives 2, so a
// script can tell the outcomes apart.
TEST(Cli, ScanCountsKindsAndListsStaleSectors) {
    struct Case {
        const char* name;
        Bytes image;
        int status;
        std::vector<std::string> says;
    };
    Bytes many = rawImage(30, 99);
    // Flips a user data byte in sectors 3 to 27 without touching their codes. The list stops after
    // 20 entries, at sector 22, and the remaining 5 are only counted.
    for (size_t n = 3; n < 28; ++n) many[n * kSector + 40] ^= 1;  // 25 stale
    // Disc times start at two seconds, and a second has 75 sectors: sector 4 is position 154, or
    // 00:02:04, and sector 22 is 00:02:22. kBig has room for 16 whole sectors, 37632 bytes, and
    // 1280 of its 38912 bytes are left over.
    const Case cases[] = {
        {"consistent", rawImage(5, 99), 0,
         {"Image \"game.bin\": 5 sectors of 2352 bytes\n", "  Mode 2 Form 1:  5\n",
          "All 5 data sectors have matching EDC/ECC codes.\n"}},
        {"one stale", kRaw, 3,
         {"  audio or other: 0\n", "1 of 6 data sectors has stale EDC/ECC codes:\n",
          "  sector 4 (00:02:04)\n"}},
        {"more than listed", many, 3,
         {"25 of 30 data sectors have stale EDC/ECC codes:\n", "  sector 3 (00:02:03)\n",
          "  sector 22 (00:02:22)\n", "  and 5 more\n"}},
        {"not raw", kBig, 0,
         {"and 1280 bytes after the last whole sector", "No raw CD sectors: image \"game.bin\" "
                                                        "holds no data sectors"}},
    };
    for (const Case& c : cases) {
        FakePlatform p;
        ppf::MemoryFile& image = p.add("game.bin", c.image);
        EXPECT_EQ(p.run({"-s", "game.bin"}), c.status) << c.name << p.errText;
        for (const auto& text : c.says) EXPECT_NE(p.outText.find(text), std::string::npos) << c.name << p.outText;
        EXPECT_EQ(image.writes(), 0u);
    }
    FakePlatform p;
    EXPECT_EQ(p.run({"-s", "missing.bin"}), 2);
    ppf::MemoryFile& unreadable = p.add("game.bin", kRaw);
    unreadable.failReads(true);
    EXPECT_EQ(p.run({"-s", "game.bin"}), 2);
    EXPECT_NE(p.errText.find("error: image \"game.bin\": reading failed"), std::string::npos)
        << p.errText;
}

TEST(Cli, SectorOptionsAreCheckedLikeTheOthers) {
    // -s stands alone with one file, and -i goes with neither -e nor -s. No files are added to the
    // platform, so status 1 also shows that the arguments are judged before a file is opened;
    // otherwise a missing file would give 2.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-s", "-e", "game.bin"}, {"-s", "game.bin", "fix.ppf"},
          {"-s", "-u", "game.bin"}, {"-i", "-e", "fix.ppf"}, {"-i", "-s", "fix.ppf"}}) {
        FakePlatform p;
        EXPECT_EQ(p.run(args), 1) << args[0] << args[1];
        EXPECT_NE(p.errText.find("ApplyPPF -h shows the usage"), std::string::npos);
    }
    FakePlatform h;
    EXPECT_EQ(h.run({"-h"}), 0);
    EXPECT_NE(h.outText.find("ApplyPPF -s IMAGE"), std::string::npos);
    EXPECT_NE(h.outText.find("  -e  "), std::string::npos);
}

}  // namespace

// Double-clicked (no arguments, alone in its console): a short how-to in
// place of the usage, then the key that closes the window.
TEST(Cli, DoubleClickShowsAShortHowToAndWaitsForAKey) {
    // Being alone in the console with no arguments is how a double-click looks to the program. The
    // status stays 1 because nothing was done, but the how-to goes to standard output and standard
    // error holds just the line about the key.
    FakePlatform p;
    p.alone = true;
    p.stdinConsole = true;
    EXPECT_EQ(p.run({}), 1);
    EXPECT_EQ(p.outText, applyppf::applyHowTo());
    // Keeps the text short enough to be read in a freshly opened window without scrolling back.
    EXPECT_LE(std::count(p.outText.begin(), p.outText.end(), '\n'), 15);
    EXPECT_NE(p.outText.find("drop the image and the patch together onto ApplyPPF.exe"),
              std::string::npos);
    EXPECT_NE(p.outText.find("Quillmend.exe"), std::string::npos);
    EXPECT_EQ(p.outText.find("Usage:"), std::string::npos);
    EXPECT_EQ(p.errText, "Press any key to close this window\n");
    EXPECT_EQ(p.keyWaits, 1);

    // -h keeps the whole usage; at a prompt, no arguments is the usage error.
    FakePlatform help;
    // Same console state as the double-click, so the argument alone decides between the how-to and
    // the full usage.
    help.alone = true;
    help.stdinConsole = true;
    EXPECT_EQ(help.run({"-h"}), 0);
    EXPECT_EQ(help.outText, applyppf::applyUsage());
    FakePlatform shell;
    // alone is left at its default here, as in a shell that shares its console. The usage error
    // then goes to standard error and no key is awaited, since the window stays open anyway.
    shell.stdinConsole = true;
    EXPECT_EQ(shell.run({}), 1);
    EXPECT_NE(shell.errText.find("IMAGE and PATCH are needed"), std::string::npos);
    EXPECT_NE(shell.errText.find("Usage:"), std::string::npos);
    EXPECT_EQ(shell.keyWaits, 0);
}
