// MakePPF's whole command line on in-memory files: the exit status, the
// patch it leaves (or that it leaves none, and an older one intact), the
// options' effect on the patch, the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "makeppf/make_cli.h"
#include "makeppf/make_command.h"
#include "make_support.h"
#include "memory_platform.h"
#include "patch_builder.h"

using namespace ppftest;

namespace {

// Runs the real command line against in-memory files, so a test sets the files and simulated
// failures first, calls run, then reads outText, errText and the files left behind.
class FakePlatform : public MemoryPlatform {
public:
    // The arguments begin with the first option or file name; no program name comes before them.
    int run(const std::vector<std::string>& args) { return makeppf::run(args, *this); }
    // The names as a set, so that one comparison shows a file lost as well as a temporary file
    // left behind.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& f : files) out.insert(f.first);
        return out;
    }
};

const Bytes kOriginal = patternImage(0x9800, 3);

// Works on its own copy and keeps the length. XOR with a value other than zero changes a byte
// whatever it held, so exactly 65 bytes differ: 64 from 0x100 to 0x13F and one at 0x9400. That
// last one lies behind 0x9320, where the validation block starts, so the patch alters bytes it
// also validates.
Bytes changed(Bytes b) {
    for (size_t i = 0x100; i < 0x140; ++i) b[i] ^= 0x33;
    b[0x9400] ^= 1;
    return b;
}

// Built from kOriginal, which must stay defined above it: constants of one source file are
// initialised in the order they are written.
const Bytes kModified = changed(kOriginal);
const Bytes kOlderPatch = bytesOf("an older patch of that name");

// One command line that must fail. In the table status 1 stands for arguments that are refused, 2
// for an input that cannot be read, 3 for images no patch can be made from, and 4 for a patch that
// cannot be written.
struct Refusal {
    const char* name;
    std::vector<std::string> args;
    // Runs after the four common files are added, so it can break or link one of them; nullptr
    // when the case needs no change.
    std::function<void(FakePlatform&)> setup;
    int status;
    const char* message;  // in the error output
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal. Failures then show the case's name, not a dump of its bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refusals : public ::testing::TestWithParam<Refusal> {};

// Nothing is written: no new file, no temporary file left, the older patch
// of that name as it was.
TEST_P(Refusals, ExitStatusAndNothingWritten) {
    const Refusal& c = GetParam();
    FakePlatform p;
    p.add("orig.bin", kOriginal);
    p.add("mod.bin", kModified);
    p.add("fix.ppf", kOlderPatch);
    p.add("about.diz", bytesOf("About this patch"));
    // A std::function made from nullptr tests false, and calling it would throw.
    if (c.setup) c.setup(p);
    // Taken after the setup, so files the case itself adds are not mistaken for something the run
    // wrote.
    const auto before = p.names();
    EXPECT_EQ(p.run(c.args), c.status) << p.errText;
    EXPECT_NE(p.errText.find(c.message), std::string::npos) << p.errText;
    EXPECT_EQ(p.names(), before);
    EXPECT_EQ(p.files.at("fix.ppf")->bytes(), kOlderPatch);
    // Matters most for patch_is_original, where the output name is the original image itself.
    EXPECT_EQ(p.files.at("orig.bin")->bytes(), kOriginal);
    // One line, and no summary.
    EXPECT_EQ(p.errText.find('\n'), p.errText.size() - 1) << p.errText;
    EXPECT_EQ(p.outText.find("written:"), std::string::npos);
}

// One character more than the 50 the description field holds.
const std::string k51(51, 'x');

INSTANTIATE_TEST_SUITE_P(
    Table, Refusals,
    ::testing::Values(
        Refusal{"shorter", {"orig.bin", "short.bin", "fix.ppf"},
                [](FakePlatform& p) { p.add("short.bin", Bytes(kOriginal.begin(), kOriginal.end() - 1)); },
                3, "cannot shrink an image"},
        Refusal{"identical", {"orig.bin", "copy.bin", "fix.ppf"},
                [](FakePlatform& p) { p.add("copy.bin", kOriginal); }, 3, "nothing to patch"},
        Refusal{"same_input_twice", {"orig.bin", "orig.bin", "fix.ppf"}, nullptr, 3, "nothing to patch"},
        Refusal{"description_too_long", {"-d", k51, "orig.bin", "mod.bin", "fix.ppf"}, nullptr, 1,
                "at most 50 fit"},
        Refusal{"description_control", {"-d", "tab\there", "orig.bin", "mod.bin", "fix.ppf"}, nullptr, 1,
                "character 4 is a control character"},
        Refusal{"description_outside_437", {"-d", "5 \xE2\x82\xAC", "orig.bin", "mod.bin", "fix.ppf"},
                nullptr, 1, "not in code page 437"},
        Refusal{"description_not_utf8", {"-d", "caf\xE9", "orig.bin", "mod.bin", "fix.ppf"}, nullptr, 1,
                "not in code page 437"},
        Refusal{"diz_too_big", {"-z", "big.diz", "orig.bin", "mod.bin", "fix.ppf"},
                [](FakePlatform& p) { p.add("big.diz", Bytes(3073, 'd')); }, 1, "at most 3072"},
        Refusal{"diz_missing", {"-z", "none.diz", "orig.bin", "mod.bin", "fix.ppf"}, nullptr, 2,
                "cannot read FILE_ID.DIZ file \"none.diz\""},
        Refusal{"patch_is_original", {"orig.bin", "mod.bin", "orig.bin"}, nullptr, 1,
                "is the same file as ORIGINAL"},
        Refusal{"patch_is_modified_by_another_name", {"orig.bin", "mod.bin", "other/../mod.bin"},
                [](FakePlatform& p) { p.link("mod.bin", "other/../mod.bin"); }, 1,
                "is the same file as MODIFIED"},
        Refusal{"original_missing", {"none.bin", "mod.bin", "fix.ppf"}, nullptr, 2,
                "cannot open original \"none.bin\""},
        Refusal{"modified_unreadable", {"orig.bin", "mod.bin", "fix.ppf"},
                [](FakePlatform& p) { p.files["mod.bin"]->failReads(true); }, 2,
                "modified image \"mod.bin\": reading failed"},
        Refusal{"folder_not_writable", {"orig.bin", "mod.bin", "fix.ppf"},
                [](FakePlatform& p) { p.failCreate = true; }, 4, "cannot be made: Permission denied"},
        Refusal{"disk_full", {"orig.bin", "mod.bin", "fix.ppf"},
                [](FakePlatform& p) { p.temporaryLimit = 500; }, 4, "no space left"},
        Refusal{"rename_fails", {"orig.bin", "mod.bin", "fix.ppf"},
                [](FakePlatform& p) { p.failMove = true; }, 4, "simulated rename failure"},
        Refusal{"close_fails", {"orig.bin", "mod.bin", "fix.ppf"},
                [](FakePlatform& p) { p.failClose = true; }, 4, "simulated close failure"},
        // Without undo data the patch ends with the modified image's last
        // bytes; these look like a FILE_ID.DIZ trailer to a reader.
        Refusal{"records_end_like_a_trailer", {"-n", "orig.bin", "trailer.bin", "fix.ppf"},
                [](FakePlatform& p) {
                    // The length argument keeps the final zero byte, which would otherwise end the
                    // string. The last two bytes are the length of the text between the markers,
                    // low byte first: 1 for "x".
                    const std::string tail = "@BEGIN_FILE_ID.DIZx@END_FILE_ID.DIZ" + std::string("\x01\x00", 2);
                    Bytes b = kOriginal;
                    // Overwrites the last 37 bytes without changing the size, so the case cannot
                    // be refused as a shorter image instead.
                    std::copy(tail.begin(), tail.end(), b.end() - static_cast<long>(tail.size()));
                    p.add("trailer.bin", b);
                },
                3, "would not read back as written"},
        Refusal{"unknown_option", {"-q", "orig.bin", "mod.bin", "fix.ppf"}, nullptr, 1, "unknown option"},
        Refusal{"two_names", {"orig.bin", "mod.bin"}, nullptr, 1, "are needed"},
        Refusal{"d_without_value", {"orig.bin", "mod.bin", "fix.ppf", "-d"}, nullptr, 1,
                "-d needs a value"}));

// The patch each set of options writes, read back and applied.
TEST(Options, ShapeThePatch) {
    // The flags given and what the patch must then show. With no flags there is undo data, a
    // validation block and image type 0. "-nxg" checks that single letters can be joined,
    // "-zabout.diz" that a value can follow its letter directly.
    struct Case {
        std::vector<std::string> flags;
        bool undo, block;
        uint8_t type;
        bool diz;
    } cases[] = {
        {{}, true, true, 0, false},
        {{"-n"}, false, true, 0, false},
        {{"-x"}, true, false, 0, false},
        {{"-g"}, true, true, 1, false},
        {{"-nxg"}, false, false, 1, false},
        {{"-z", "about.diz"}, true, true, 0, true},
        {{"-zabout.diz", "-n"}, false, true, 0, true},
    };
    for (const auto& c : cases) {
        FakePlatform p;
        p.add("orig.bin", kOriginal);
        p.add("mod.bin", kModified);
        p.add("about.diz", bytesOf("About\r\nthis patch"));
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"orig.bin", "mod.bin", "fix.ppf"});
        SCOPED_TRACE(::testing::PrintToString(c.flags));
        ASSERT_EQ(p.run(args), 0) << p.errText;
        // Not handed to MakePPF, which sees only the flags: these options tell checkPatch what to
        // expect. It looks at hasDiz alone, so the text itself need not be set.
        ppf::MakeOptions options;
        options.undoData = c.undo;
        options.blockCheck = c.block;
        options.imageType = c.type;
        options.hasDiz = c.diz;
        checkPatch(p.files.at("fix.ppf")->bytes(), kOriginal, kModified, options);
        // The patch is the only name added; a temporary file left behind would show here.
        EXPECT_EQ(p.names(), (std::set<std::string>{"about.diz", "fix.ppf", "mod.bin", "orig.bin"}));
    }
}

// With a FILE_ID.DIZ of its own the patch's end is unambiguous again.
TEST(Options, DizMakesAnEndLikeATrailerReadable) {
    const std::string tail = "@BEGIN_FILE_ID.DIZx@END_FILE_ID.DIZ" + std::string("\x01\x00", 2);
    Bytes modified = kOriginal;
    std::copy(tail.begin(), tail.end(), modified.end() - static_cast<long>(tail.size()));
    FakePlatform p;
    p.add("orig.bin", kOriginal);
    p.add("mod.bin", modified);
    p.add("about.diz", bytesOf("About"));
    // The same image with -n but without -z is refused with status 3 (records_end_like_a_trailer).
    // Here a real trailer follows the records, so their last bytes no longer end the file.
    ASSERT_EQ(p.run({"-n", "-z", "about.diz", "orig.bin", "mod.bin", "fix.ppf"}), 0) << p.errText;
    ppf::MakeOptions options;
    options.undoData = false;
    options.hasDiz = true;
    checkPatch(p.files.at("fix.ppf")->bytes(), kOriginal, modified, options);
}

// The stored form is one byte per character: the accented example takes 19 bytes as UTF-8 but 15
// in the patch, so 35 blanks fill it to 50. Its literals are split before "bersetzung" because a
// hex escape would go on to swallow the "be". An empty description gives the same blanks as none.
TEST(Options, DescriptionInCodePage437PaddedWithBlanks) {
    struct Case {
        std::vector<std::string> flags;
        std::string stored;
    } cases[] = {
        {{}, std::string(50, ' ')},
        {{"-d", "\xC3\x9C" "bersetzung \xC2\xBD \xE2\x96\x91"},  // Ü ½ ░
         "\x9A" "bersetzung \xAB \xB0" + std::string(35, ' ')},
        {{"-d", std::string(50, '~')}, std::string(50, '~')},
        {{"-d", ""}, std::string(50, ' ')},
    };
    for (const auto& c : cases) {
        FakePlatform p;
        p.add("orig.bin", kOriginal);
        p.add("mod.bin", kModified);
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"orig.bin", "mod.bin", "fix.ppf"});
        ASSERT_EQ(p.run(args), 0) << p.errText;
        const Bytes& patch = p.files.at("fix.ppf")->bytes();
        // The description occupies bytes 6 to 55; the end iterator points one past it.
        EXPECT_EQ(std::string(patch.begin() + 6, patch.begin() + 56), c.stored);
    }
}

TEST(Options, LargestDizFitsAndHelpShowsUsage) {
    FakePlatform p;
    p.add("orig.bin", kOriginal);
    p.add("mod.bin", kModified);
    // The largest size accepted; one byte more is refused in the table above.
    p.add("big.diz", Bytes(3072, 'd'));
    ASSERT_EQ(p.run({"-z", "big.diz", "orig.bin", "mod.bin", "fix.ppf"}), 0) << p.errText;
    const Bytes& patch = p.files.at("fix.ppf")->bytes();
    EXPECT_EQ(patch[patch.size() - 2], 0x00);  // 3072 = 0x0C00
    EXPECT_EQ(patch[patch.size() - 1], 0x0C);

    // Fresh platforms keep the outputs apart. Help that was asked for goes to standard output with
    // status 0; the usage shown for missing arguments goes to standard error with status 1.
    FakePlatform q;
    EXPECT_EQ(q.run({"-h"}), 0);
    EXPECT_NE(q.outText.find("MakePPF [-d TEXT] [-z FILE] [-n] [-x] [-g] [-e] ORIGINAL MODIFIED PATCH"),
              std::string::npos);
    FakePlatform r;
    EXPECT_EQ(r.run({}), 1);
    EXPECT_NE(r.errText.find("Usage:"), std::string::npos);
}

// An older patch is replaced whole; the summary is the last line; a longer
// image and a short original are explained.
TEST(Messages, SummaryAndNotes) {
    FakePlatform p;
    const Bytes small = patternImage(1000, 9);
    Bytes longer = small;
    // The 500 added bytes are zeros, yet all count as changed because the original has no bytes
    // there. With the flip at 3 that makes 501. A record holds at most 255 bytes, so the growth
    // takes two (255 + 245) and the flip a third.
    longer.resize(1500, 0);
    longer[3] ^= 1;
    p.add("orig.bin", small);
    p.add("mod.bin", longer);
    p.add("fix.ppf", kOlderPatch);
    ASSERT_EQ(p.run({"orig.bin", "mod.bin", "fix.ppf"}), 0) << p.errText;
    // The notes belong on standard output; a successful run leaves standard error empty.
    EXPECT_EQ(p.errText, "");
    EXPECT_NE(p.outText.find("too short for the validation block at 0x9320"), std::string::npos) << p.outText;
    EXPECT_NE(p.outText.find("needs ApplyPPF -f (the image grows to 1500 bytes), and undoing it leaves "
                             "the grown size"),
              std::string::npos)
        << p.outText;
    // The search starts before the final line break, so it finds the one that ends the line above
    // the summary. If there were none, npos + 1 is 0 and the whole text would be compared.
    const size_t last = p.outText.rfind('\n', p.outText.size() - 2);
    const Bytes& patch = p.files.at("fix.ppf")->bytes();
    EXPECT_EQ(p.outText.substr(last + 1),
              "Patch \"fix.ppf\" written: 3 records, " + std::to_string(patch.size()) +
                  " bytes, 501 changed bytes, with undo data.\n");
    EXPECT_EQ(p.names(), (std::set<std::string>{"fix.ppf", "mod.bin", "orig.bin"}));
}

// At a console the comparison shows its progress and clears the line.
TEST(Messages, ProgressAtAConsoleOnly) {
    const Bytes big = patternImage(3 << 20, 4);
    Bytes other = big;
    // Offset 2.5 MiB, in the last of the three MiB. One difference is needed, as identical images
    // would be refused with status 3.
    other[5 << 19] ^= 1;
    for (bool console : {true, false}) {
        FakePlatform p;
        p.add("orig.bin", big);
        p.add("mod.bin", other);
        p.stderrConsole = console;
        p.tick = 0.3;
        ASSERT_EQ(p.run({"orig.bin", "mod.bin", "fix.ppf"}), 0);
        if (console) {
            EXPECT_NE(p.errText.find("\rComparing: 66% (2 of 3 MiB)"), std::string::npos) << p.errText;
            // Ending on a carriage return leaves the cursor at the start of the line, ready for
            // the next output.
            EXPECT_EQ(p.errText.back(), '\r');
        } else {
            EXPECT_EQ(p.errText, "");
        }
    }
}

}  // namespace

// Two images dropped on MakePPF.exe: which is the original is asked, the patch
// lands beside the modified image, named after it.
struct DropCase {
    const char* name;
    std::vector<std::string> dropped;
    // One character for each wait: in "1yx", 1 names the first image as the original, y agrees to
    // replace the older patch and x closes the window.
    std::string keys;  // the answers, then the key that closes the window
    bool olderPatch;   // "dir/mod.ppf" exists already
    int status;
    bool made;  // a patch from dir/orig.bin to dir/mod.bin in dir/mod.ppf
};
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class Dropped : public ::testing::TestWithParam<DropCase> {};

TEST_P(Dropped, AsksForTheOriginalAndWritesBesideTheModified) {
    const DropCase& c = GetParam();
    FakePlatform p;
    // This is what turns two names into a question; at a prompt the same two are refused because
    // PATCH is missing (two_names_at_a_prompt).
    p.alone = true;
    p.stdinConsole = true;
    p.keys = c.keys;
    p.add("dir/orig.bin", kOriginal);
    p.add("dir/mod.bin", kModified);
    if (c.olderPatch) p.add("dir/mod.ppf", kOlderPatch);
    EXPECT_EQ(p.run(c.dropped), c.status) << p.errText;
    // No key may be left over and no extra one asked for, so a question too many or too few fails
    // here.
    EXPECT_EQ(p.keyWaits, static_cast<int>(c.keys.size()));
    // The list keeps the order of the drop. In original_second the modified image comes first and
    // key 2 picks the original.
    EXPECT_NE(p.outText.find("  1  \"" + c.dropped[0] + "\"\n  2  \"" + c.dropped[1] + "\"\n"),
              std::string::npos)
        << p.outText;
    EXPECT_EQ(p.errText.find("Replace it? (y/n)") != std::string::npos, c.olderPatch) << p.errText;
    // The prompt is 34 characters and a line break, and nothing may follow it.
    EXPECT_EQ(p.errText.substr(p.errText.size() - 35), "Press any key to close this window\n");
    if (c.made) {
        // Default options, because a drop carries no flags.
        checkPatch(p.files.at("dir/mod.ppf")->bytes(), kOriginal, kModified, ppf::MakeOptions{});
    } else if (c.olderPatch) {
        EXPECT_EQ(p.files.at("dir/mod.ppf")->bytes(), kOlderPatch);
    } else {
        EXPECT_EQ(p.files.count("dir/mod.ppf"), 0u);
    }
    // The two images, plus a patch if one was made or was there before: 3 names, or 2 when neither
    // holds.
    EXPECT_EQ(p.names().size(), 3u - (c.made || c.olderPatch ? 0 : 1));
}

// The lambda names each test after its case, which therefore may use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, Dropped,
    ::testing::Values(
        DropCase{"original_first", {"dir/orig.bin", "dir/mod.bin"}, "1x", false, 0, true},
        DropCase{"original_second", {"dir/mod.bin", "dir/orig.bin"}, "2x", false, 0, true},
        DropCase{"other_key_makes_nothing", {"dir/orig.bin", "dir/mod.bin"}, "qx", false, 1, false},
        DropCase{"older_patch_replaced", {"dir/orig.bin", "dir/mod.bin"}, "1yx", true, 0, true},
        DropCase{"older_patch_kept", {"dir/orig.bin", "dir/mod.bin"}, "1nx", true, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a dot in the last path component counts, after either kind of slash, and not one that
// begins the name. "odd.PPF" would become "odd.ppf", the same file where case is ignored, so the
// extension is added instead of replaced.
TEST(Dropped, PatchNameReplacesTheModifiedImagesExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\games\\Game (fixed).bin", "C:\\games\\Game (fixed).ppf"},
        {"/home/u/mod.img", "/home/u/mod.ppf"},
        {"C:\\my.folder\\image", "C:\\my.folder\\image.ppf"},
        {"/tmp/.hidden", "/tmp/.hidden.ppf"},
        {"archive.tar.BIN", "archive.tar.ppf"},
        // Never the modified image itself.
        {"odd.PPF", "odd.PPF.ppf"},
    };
    for (const auto& [modified, patch] : cases) EXPECT_EQ(makeppf::droppedPatchName(modified), patch);
}

// Compares a run in a window of its own with one at a prompt. A key is awaited only in the first,
// whether the run succeeds or fails, since the window would close over its messages.
struct AloneCase {
    const char* name;
    std::vector<std::string> args;
    bool alone;
    int status;
    const char* says;  // on standard output or standard error
    bool waits;
};
void PrintTo(const AloneCase& c, std::ostream* os) { *os << c.name; }

class Alone : public ::testing::TestWithParam<AloneCase> {};

TEST_P(Alone, AShortHowToAndAKeyBeforeTheWindowCloses) {
    const AloneCase& c = GetParam();
    FakePlatform p;
    p.alone = c.alone;
    p.stdinConsole = true;
    p.add("orig.bin", kOriginal);
    p.add("mod.bin", kModified);
    EXPECT_EQ(p.run(c.args), c.status) << p.errText;
    // Both streams are searched together, as the how-to goes to standard output and the usage for
    // missing arguments to standard error.
    EXPECT_NE((p.outText + p.errText).find(c.says), std::string::npos) << p.outText << p.errText;
    EXPECT_EQ(p.keyWaits, c.waits ? 1 : 0);
    EXPECT_EQ(p.errText.find("Press any key to close this window") != std::string::npos, c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Alone,
    ::testing::Values(
        AloneCase{"double_click", {}, true, 1, "drop both images together onto MakePPF.exe", true},
        AloneCase{"no_arguments_at_a_prompt", {}, false, 1, "Usage:", false},
        AloneCase{"help_alone", {"-h"}, true, 0, "Usage:", true},
        AloneCase{"command_line_alone", {"orig.bin", "mod.bin", "out.ppf"}, true, 0, "out.ppf", true},
        AloneCase{"two_names_at_a_prompt", {"orig.bin", "mod.bin"}, false, 1,
                  "ORIGINAL, MODIFIED and PATCH are needed", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Alone, TheHowToFitsASmallWindow) {
    FakePlatform p;
    p.alone = true;
    p.stdinConsole = true;
    EXPECT_EQ(p.run({}), 1);
    // The how-to must be the entire standard output, so the line count below covers all that is
    // shown there.
    EXPECT_EQ(p.outText, makeppf::makeHowTo());
    EXPECT_LE(std::count(p.outText.begin(), p.outText.end(), '\n'), 15);
    EXPECT_EQ(p.outText.find("Usage:"), std::string::npos);
}

// A power cut at any instant of a run leaves PATCH either the older patch or
// the whole new one, never a part; no other file survives it.
TEST(Durability, APowerCutLeavesTheOlderPatchOrTheWholeNewOne) {
    const std::vector<std::string> args{"orig.bin", "mod.bin", "fix.ppf"};
    // A run without a stop supplies two references: the finished patch and, in changes, the number
    // of points at which the later runs can be stopped.
    FakePlatform whole;
    whole.add("orig.bin", kOriginal);
    whole.add("mod.bin", kModified);
    whole.add("fix.ppf", kOlderPatch);
    ASSERT_EQ(whole.run(args), 0) << whole.errText;
    const Bytes made = whole.files.at("fix.ppf")->bytes();
    // Were the two equal, the loop could not tell an old patch from a new one.
    ASSERT_NE(made, kOlderPatch);
    int older = 0, newer = 0;
    // The last round is not stopped: the cut comes once the run has ended.
    for (uint64_t k = 1; k <= whole.changes + 1; ++k) {
        SCOPED_TRACE("stopped at change " + std::to_string(k));
        FakePlatform p;
        p.add("orig.bin", kOriginal);
        p.add("mod.bin", kModified);
        p.add("fix.ppf", kOlderPatch);
        p.stopAt = k;
        p.tornWrites = true;
        // Stopped is thrown out of run at change k; the last round returns normally, so both ways
        // lead on to the power cut.
        try {
            p.run(args);
        } catch (const Stopped&) {
        }
        p.powerCut();
        EXPECT_EQ(p.names(), (std::set<std::string>{"orig.bin", "mod.bin", "fix.ppf"}));
        const Bytes& now = p.files.at("fix.ppf")->bytes();
        EXPECT_TRUE(now == kOlderPatch || now == made);
        (now == made ? newer : older)++;
    }
    // Both outcomes must occur, otherwise the loop never spanned the moment at which the new patch
    // takes the older one's place.
    EXPECT_GT(older, 0);
    EXPECT_GT(newer, 0);
}
