// -o OUT on in-memory files: OUT holds what the same command leaves in
// place, IMAGE is never written, and OUT appears whole or not at all:
// refusals, a full disk, a failed move and a stop at every change.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "apply_platform.h"
#include "patch_builder.h"
#include "ppf/cue_sheet.h"
#include "ppf/sector.h"
#include "ppfcli/tool_image.h"

using namespace ppftest;

namespace {

constexpr size_t kSector = ppf::cd::kSectorSize;
using applytest::edit;
using applytest::kBig;
// The second argument picks the sector that is wrong from the start, here 4 of sectors 0 to 5.
// rawPatch depends on that number, so the two change together.
const Bytes kRaw = rawMode2Image(6, 4);

// The second record puts four bytes at 0xA000, so the file must reach 0xA004 to hold it. Its undo
// bytes are given by hand. The cases that use this patch pass -f.
Bytes growingPatch() {
    return PatchBuilder::v3().withUndo().recordOver(kBig, 0x20, bytesOf("a")).record(0xA000, bytesOf("past"), Bytes(4, 0)).bytes();
}
// Changes user data of sectors 1 and 4 (4 does not match before).
Bytes rawPatch() {
    return PatchBuilder::v3()
        .withUndo()
        .recordOver(kRaw, 1 * kSector + 100, bytesOf("one"))
        .recordOver(kRaw, 4 * kSector + 500, bytesOf("four"))
        .bytes();
}

// What `flags IMAGE PATCH` leaves in place: what -o must write to OUT.
Bytes inPlace(const std::vector<std::string>& flags, const Bytes& image, const Bytes& patch) {
    // A platform of its own, so this reference run shares no files, locks or limits with the run
    // under test.
    ApplyPlatform p;
    ppf::MemoryFile& file = p.add("game.bin", image);
    p.add("fix.ppf", patch);
    std::vector<std::string> args = flags;
    args.insert(args.end(), {"game.bin", "fix.ppf"});
    // EXPECT and not ASSERT, because a gtest ASSERT cannot be used in a function that returns a
    // value. A failed reference run is still charged to the test that called this.
    EXPECT_EQ(p.run(args), 0) << p.errText;
    return file.bytes();
}

struct OutputCase {
    const char* name;
    std::vector<std::string> flags;  // before "game.bin fix.ppf"
    // Image and patch are functions and not bytes: the table is built before main, while these are
    // called inside the running test. Some of them call inPlace, whose EXPECT needs a current test
    // to report to.
    std::function<Bytes()> image;
    std::function<Bytes()> patch;
    std::function<void(ApplyPlatform&)> setUp;  // null: nothing more
    // Exit status. In this table 1 goes with refused arguments and names, 2 with an OUT that
    // cannot be created, 3 with an image that does not fit or is locked by another run, and 4 with
    // a write or move that fails.
    int status;
    // OUT afterwards: the in-place result of `flags` without -o (true), or
    // absent, or "old" where it existed before (false).
    bool written;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of OutputCase.
// Without it a failing case would be printed as a dump of the struct's raw bytes.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

const Bytes kOldOut = bytesOf("an older out.bin");

// The flags without "-o OUT".
std::vector<std::string> inPlaceFlags(std::vector<std::string> flags) {
    // Takes out the flag and its value together: {"-f", "-o", "out.bin"} loses places 1 and 2 and
    // leaves {"-f"}. Writing i + 1 < size() keeps a last flag without a value, and an empty list,
    // from being read past the end. The case with two -o pairs is refused and never gets here.
    for (size_t i = 0; i + 1 < flags.size(); ++i)
        if (flags[i] == "-o") flags.erase(flags.begin() + static_cast<long>(i), flags.begin() + static_cast<long>(i) + 2);
    return flags;
}

// Each row runs by itself on fresh files. A row with written = true needs no expected bytes, as
// the test works them out with a second run; it does need OUT to be called out.bin, the name the
// test looks for.
const OutputCase kOutputCases[] = {
    {"Apply", {"-o", "out.bin"}, [] { return kBig; }, applytest::undoPatch, nullptr, 0, true},
    {"Undo", {"-u", "-o", "out.bin"}, applytest::undoPatched, applytest::undoPatch, nullptr, 0, true},
    {"GrowsTheCopy", {"-f", "-o", "out.bin"}, [] { return kBig; }, growingPatch, nullptr, 0, true},
    {"Mending", {"-e", "-o", "out.bin"}, [] { return kRaw; }, rawPatch, nullptr, 0, true},
    {"UndoMending", {"-u", "-e", "-o", "out.bin"}, [] { return inPlace({"-e"}, kRaw, rawPatch()); },
     rawPatch, nullptr, 0, true},
    {"AlreadyPatchedIsCopied", {"-o", "out.bin"}, applytest::undoPatched, applytest::undoPatch, nullptr, 0, true},
    {"AlreadyPatchedMended", {"-e", "-o", "out.bin"}, [] { return inPlace({}, kRaw, rawPatch()); },
     rawPatch, nullptr, 0, true},
    {"ExistingOutRefused", {"-o", "out.bin"}, [] { return kBig; }, applytest::undoPatch,
     [](ApplyPlatform& p) { p.add("out.bin", kOldOut); }, 1, false},
    {"ExistingOutReplacedWithForce", {"-f", "-o", "out.bin"}, [] { return kBig; }, applytest::undoPatch,
     [](ApplyPlatform& p) { p.add("out.bin", kOldOut); }, 0, true},
    {"OutIsImageThroughALink", {"-f", "-o", "out.bin"}, [] { return kBig; }, applytest::undoPatch,
     [](ApplyPlatform& p) { p.link("game.bin", "out.bin"); }, 1, false},
    {"OutIsTheImage", {"-f", "-o", "game.bin"}, [] { return kBig; }, applytest::undoPatch, nullptr, 1, false},
    {"OutIsThePatch", {"-f", "-o", "fix.ppf"}, [] { return kBig; }, applytest::undoPatch, nullptr, 1, false},
    {"FullDisk", {"-o", "out.bin"}, [] { return kBig; }, applytest::undoPatch,
     [](ApplyPlatform& p) { p.temporaryLimit = 0x9000; }, 4, false},
    {"FullDiskWhereTheCopyGrows", {"-f", "-o", "out.bin"}, [] { return kBig; }, growingPatch,
     [](ApplyPlatform& p) { p.sizeLimit = 0x9900; }, 4, false},
    {"MoveFails", {"-f", "-o", "out.bin"}, [] { return kBig; }, applytest::undoPatch,
     [](ApplyPlatform& p) {
         // An older OUT has to be there for the failed move to have something to damage; the test
         // then wants exactly these bytes back. The -f in the flags gets the run past the refusal
         // to replace it.
         p.add("out.bin", kOldOut);
         p.failMove = true;
     },
     4, false},
    {"FolderOfOutReadOnly", {"-o", "out.bin"}, [] { return kBig; }, applytest::undoPatch,
     [](ApplyPlatform& p) { p.failCreate = true; }, 2, false},
    {"ImageDoesNotFit", {"-o", "out.bin"}, [] { Bytes b = kBig; b[0x9320 + 7] ^= 1; return b; },
     applytest::undoPatch, nullptr, 3, false},
    // The image holds the original already: OUT gets a copy of it.
    {"UndoOnAnImageWithoutThePatch", {"-u", "-o", "out.bin"}, [] { return kBig; }, applytest::undoPatch, nullptr, 0,
     true},
    {"AnotherRunWritesTheImage", {"-o", "out.bin"}, [] { return kBig; }, applytest::undoPatch,
     [](ApplyPlatform& p) { p.locks[p.files.at("game.bin").get()] = -1; }, 3, false},
    {"NoCheckWithOut", {"-c", "-o", "out.bin"}, [] { return kBig; }, applytest::undoPatch, nullptr, 1, false},
    {"OutNeedsAName", {"-o", ""}, [] { return kBig; }, applytest::undoPatch, nullptr, 1, false},
    {"OutOnlyOnce", {"-o", "out.bin", "-o", "other.bin"}, [] { return kBig; }, applytest::undoPatch, nullptr, 1, false},
};

class Output : public ::testing::TestWithParam<OutputCase> {};

}  // namespace

// Runs one row with -o, then compares OUT with what the same flags leave in place on another
// platform. An error common to both ways of running does not show here; this test only holds them
// equal.
TEST_P(Output, OutIsTheInPlaceResultOrAbsentAndTheImageIsKept) {
    const OutputCase& c = GetParam();
    ApplyPlatform p;
    // A copy taken before the run. It is the reference for the image afterwards and also the input
    // of the in-place run below.
    const Bytes before = c.image();
    ppf::MemoryFile& image = p.add("game.bin", before);
    p.add("fix.ppf", c.patch());
    if (c.setUp) c.setUp(p);
    // Taken after setUp, so that an older OUT or a link planted there counts as present before the
    // run and is expected to remain.
    const std::set<std::string> namesBefore = p.names();
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"game.bin", "fix.ppf"});
    EXPECT_EQ(p.run(args), c.status) << p.errText;
    EXPECT_EQ(image.bytes(), before);
    // Counted apart from the bytes: a run that wrote to the image and then restored it would pass
    // the comparison above.
    EXPECT_EQ(image.writes(), 0u);
    std::set<std::string> expectedNames = namesBefore;
    if (c.written) {
        // Changes nothing in the set where an older out.bin was replaced, so one expectation
        // covers both a new and a replaced OUT.
        expectedNames.insert("out.bin");
        // ASSERT, because at() on the next line would throw if OUT were absent and hide the
        // program's own error text.
        ASSERT_TRUE(p.files.count("out.bin")) << p.errText;
        EXPECT_EQ(p.files.at("out.bin")->bytes(), inPlace(inPlaceFlags(c.flags), before, c.patch()));
    } else if (namesBefore.count("out.bin") && p.files.at("out.bin") != p.files.at("game.bin")) {
        // Reached only where out.bin is a file of its own. Where it is a link to the image, both
        // names share one file, and the image's bytes have been checked already.
        EXPECT_EQ(p.files.at("out.bin")->bytes(), kOldOut);  // an older OUT as it was
    }
    // No temporary file left, no journal.
    EXPECT_EQ(p.names(), expectedNames) << p.errText;
    // The line that a stop would print must be empty once the run is over, after a failure as well
    // as after a success.
    EXPECT_EQ(p.stopLine, "");
}

// gtest takes these names into the test names, so each must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, Output, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Stopped at every change the run makes, and then the power cut: the image
// is as it was, and OUT is absent or whole, its data on the disk. (The
// in-memory temporary file keeps a name; the real ones vanish, see the
// tests on real files.)
TEST(OutputStops, OutIsWholeOrAbsentWhereverTheRunStops) {
    for (const bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undo" : "apply");
        // Undo is the same run with the two states swapped: it starts from the patched image and
        // must end in kBig.
        const Bytes start = undo ? applytest::undoPatched() : kBig, end = undo ? kBig : applytest::undoPatched();
        std::vector<std::string> args{"-o", "out.bin", "game.bin", "fix.ppf"};
        if (undo) args.insert(args.begin(), "-u");
        bool finished = false;
        // Each round starts afresh and stops one change later than the round before, until a run
        // gets through without reaching its stop. If a run made five changes, rounds 1 to 5 would
        // be cut short and round 6 would finish. The limit of 100 only ends the loop if no run
        // ever finishes.
        for (uint64_t stop = 1; !finished && stop < 100; ++stop) {
            SCOPED_TRACE("stopped at change " + std::to_string(stop));
            ApplyPlatform p;
            ppf::MemoryFile& image = p.add("game.bin", start);
            p.add("fix.ppf", applytest::undoPatch());
            p.stopAt = stop;
            finished = p.runUntilStopped(args) == 0;
            // The power is cut after the finished run too, so returning 0 is not enough: OUT must
            // still hold up afterwards.
            p.powerCut();
            EXPECT_EQ(p.files.at("game.bin")->bytes(), start);
            EXPECT_EQ(image.writes(), 0u);
            if (p.files.count("out.bin")) {
                EXPECT_EQ(p.files.at("out.bin")->bytes(), end);
            }
            // Holds in both directions. A run that returned 0 must have left OUT, and a stopped
            // run must not have, so a change made after OUT has taken its final name would fail
            // here when the run is stopped at it.
            EXPECT_EQ(finished, p.files.count("out.bin") == 1);
            // A stopped run may leave its temporary file, recognised by the prefix out.bin.tmp
            // (rfind from position 0 matches only at the start). Any other name fails, a journal
            // beside the image included.
            for (const std::string& name : p.names())
                EXPECT_TRUE(name == "game.bin" || name == "fix.ppf" || name == "out.bin" ||
                            name.rfind("out.bin.tmp", 0) == 0)
                    << name;
        }
        // Without this check the loop could use up its 99 stops and pass without ever having seen
        // a complete run.
        EXPECT_TRUE(finished) << "the run never ended";
    }
}

// An interrupted in-place run's journal beside the image: the image holds
// part of a patch, so -o copies nothing until that run is finished; the
// journal is left alone.
TEST(OutputStops, AnImageInTheMiddleOfARunIsNotCopied) {
    ApplyPlatform p;
    p.add("game.bin", kBig);
    p.add("fix.ppf", applytest::undoPatch());
    p.stopAt = 0;
    // Ends the run at the first change after which the image differs from kBig, however many
    // changes come before it. Counting with stopAt would tie the test to the exact order of steps,
    // so that is set to 0 above.
    p.onChange = [&](uint64_t) {
        if (p.files.at("game.bin")->bytes() != kBig) throw Stopped{};
    };
    ASSERT_EQ(p.runUntilStopped({"game.bin", "fix.ppf"}), -1);
    // Has to go before the next runs: the image still differs from kBig, so the hook would throw
    // again at their first change.
    p.onChange = nullptr;
    const Bytes partly = p.files.at("game.bin")->bytes();
    const std::set<std::string> names = p.names();
    // Image, patch and one more file. ASSERT, because the refusal below means nothing if no
    // journal was left behind.
    ASSERT_EQ(names.size(), 3u);  // the journal
    p.errText.clear();
    EXPECT_EQ(p.run({"-o", "out.bin", "game.bin", "fix.ppf"}), 3);
    EXPECT_NE(p.errText.find("is in the middle of an interrupted run of patch \"fix.ppf\""), std::string::npos)
        << p.errText;
    EXPECT_EQ(p.names(), names);
    EXPECT_EQ(p.files.at("game.bin")->bytes(), partly);
    // Finished in place, it is copied.
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 0) << p.errText;
    // The image now holds the patch, so undoing into OUT must give the original there while
    // game.bin stays patched.
    EXPECT_EQ(p.run({"-u", "-o", "out.bin", "game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_EQ(p.files.at("out.bin")->bytes(), kBig);
    EXPECT_EQ(p.files.at("game.bin")->bytes(), applytest::undoPatched());
}

// The messages name OUT, and a suggested command makes OUT again.
TEST(OutputStops, MessagesNameOutAndSuggestTheCommandWithIt) {
    ApplyPlatform p;
    p.add("game.bin", kRaw);
    p.add("fix.ppf", rawPatch());
    EXPECT_EQ(p.run({"-o", "out.bin", "game.bin", "fix.ppf"}), 0) << p.errText;
    // The counts come from rawPatch: two records, "one" with 3 bytes and "four" with 4, together
    // 7.
    EXPECT_NE(p.outText.find("Done: \"out.bin\" written, image \"game.bin\" patched in it (2 records, 7 bytes written); the image is as it was."),
              std::string::npos)
        << p.outText;
    // The suggestion carries -f although the first command had none: out.bin exists by now, and
    // without -f the same command would be refused.
    EXPECT_NE(p.outText.find("To mend them: ApplyPPF -f -e -o \"out.bin\" \"game.bin\" \"fix.ppf\"\n"), std::string::npos)
        << p.outText;
    EXPECT_EQ(p.keyWaits, 0);
    p.outText.clear();
    // Runs the suggested command itself, to show that it is accepted and gives what -e gives in
    // place.
    EXPECT_EQ(p.run({"-f", "-e", "-o", "out.bin", "game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_EQ(p.files.at("out.bin")->bytes(), inPlace({"-e"}, kRaw, rawPatch()));
    EXPECT_EQ(p.files.at("game.bin")->bytes(), kRaw);
}

// -o OUT.cue on a sheet: a new sheet and its files, named after OUT, all
// there or none of them, the sheet and its files only read.
namespace {

// Twenty sectors for the data track and four for the audio track. Both are whole sectors, and
// track 1 is long enough to contain offset 0x9320, which one of the failure cases changes.
const Bytes kTrack1 = rawMode2Image(20, 3);
const Bytes kTrack2 = patternImage(4 * kSector, 9);
// Mixes forms that a rewrite could easily lose: a byte order mark, a REM line, CRLF line ends, an
// indented FILE line and a name without quotes after several spaces.
const std::string kGameSheet =
    "\xEF\xBB\xBFREM a sheet as written\r\n"
    "FILE \"Game (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
    "  FILE   other.raw BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n";
// Differs from kGameSheet in the FILE names only, apart from what the new name needs: the second
// one now contains spaces and so stands in quotes. The extension .raw is kept.
const std::string kNewSheet =
    "\xEF\xBB\xBFREM a sheet as written\r\n"
    "FILE \"New (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
    "  FILE \"New (Track 2).raw\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n";

Bytes wholeDisc() {
    Bytes d = kTrack1;
    d.insert(d.end(), kTrack2.begin(), kTrack2.end());
    return d;
}
// Records in track 1, across the two files and in track 2.
Bytes discPatch() {
    // Offsets count through the whole disc, with track 2 directly behind track 1. "spanning"
    // starts 4 bytes before the end of track 1, so "span" falls in the first file and "ning" in
    // the second. "last" covers 4 of the final 5 bytes and leaves the very last one alone.
    const Bytes d = wholeDisc();
    return PatchBuilder::v3()
        .withUndo()
        .blockFrom(d)
        .recordOver(d, 2 * kSector + 100, bytesOf("first"))
        .recordOver(d, kTrack1.size() - 4, bytesOf("spanning"))
        .recordOver(d, d.size() - 5, bytesOf("last"))
        .bytes();
}
Bytes patchedDisc() {
    // Must repeat the offsets and texts of discPatch exactly. It is built without the program, so
    // it checks the result independently.
    return edit(edit(edit(wholeDisc(), 2 * kSector + 100, "first"), kTrack1.size() - 4, "spanning"),
                wholeDisc().size() - 5, "last");
}
Bytes part(const Bytes& disc, bool first) {
    // Cuts at the original length of track 1. That holds for the patched disc as well, because the
    // records replace bytes and never move any.
    return first ? Bytes(disc.begin(), disc.begin() + static_cast<long>(kTrack1.size()))
                 : Bytes(disc.begin() + static_cast<long>(kTrack1.size()), disc.end());
}

void addGame(ApplyPlatform& p, const std::string& folder = "") {
    p.add(folder + "Game.cue", bytesOf(kGameSheet));
    p.add(folder + "Game (Track 1).bin", kTrack1);
    p.add(folder + "other.raw", kTrack2);
    p.add("fix.ppf", discPatch());
}

// The sheet and its files as they were, nothing written to them.
void expectGameKept(ApplyPlatform& p, const std::string& folder = "") {
    EXPECT_EQ(p.files.at(folder + "Game.cue")->bytes(), bytesOf(kGameSheet));
    EXPECT_EQ(p.files.at(folder + "Game (Track 1).bin")->bytes(), kTrack1);
    EXPECT_EQ(p.files.at(folder + "other.raw")->bytes(), kTrack2);
    // Both counts are unsigned, so the sum is 0 only if neither file was written to.
    EXPECT_EQ(p.files.at(folder + "Game (Track 1).bin")->writes() + p.files.at(folder + "other.raw")->writes(), 0u);
}

// A move that fails for one target only.
struct FailingMovePlatform : ApplyPlatform {
    // Compared with the target name just as the run passes it, so a test must spell it the way the
    // program does, folder included.
    std::string failAt;
    bool moveOver(const std::string& from, const std::string& to, std::string& error) override {
        if (to == failAt) {
            error = "simulated rename failure";
            return false;
        }
        return ApplyPlatform::moveOver(from, to, error);
    }
};

}  // namespace

TEST(OutputSheet, TheSheetAndItsFilesAreWrittenUnderOutsName) {
    for (const bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undo" : "apply");
        // The game stays in the same place for both rounds; only OUT's folder changes. That shows
        // the copies go beside OUT and not beside the old sheet.
        for (const std::string folder : {"", "out/"}) {
            SCOPED_TRACE("OUT in \"" + folder + "\"");
            ApplyPlatform p;
            addGame(p);
            if (undo) {
                // Turns the game into a patched one by replacing the contents of its files before
                // the run. The sheet text needs no change.
                p.files.at("Game (Track 1).bin")->bytes() = part(patchedDisc(), true);
                p.files.at("other.raw")->bytes() = part(patchedDisc(), false);
            }
            const Bytes t1 = p.files.at("Game (Track 1).bin")->bytes(), t2 = p.files.at("other.raw")->bytes();
            std::vector<std::string> args{"-o", folder + "New.cue", "Game.cue", "fix.ppf"};
            if (undo) args.insert(args.begin(), "-u");
            ASSERT_EQ(p.run(args), 0) << p.errText;
            const Bytes result = undo ? wholeDisc() : patchedDisc();
            // The same text is expected for both folders: the sheet names its files without a
            // folder, so they are found beside it wherever it lies.
            EXPECT_EQ(p.files.at(folder + "New.cue")->bytes(), bytesOf(kNewSheet));
            EXPECT_EQ(p.files.at(folder + "New (Track 1).bin")->bytes(), part(result, true));
            EXPECT_EQ(p.files.at(folder + "New (Track 2).raw")->bytes(), part(result, false));
            EXPECT_EQ(p.files.at("Game (Track 1).bin")->bytes(), t1);
            EXPECT_EQ(p.files.at("other.raw")->bytes(), t2);
            // The exact set of names, so a leftover temporary file or journal fails the test as
            // surely as a missing copy.
            EXPECT_EQ(p.names(), (std::set<std::string>{"Game.cue", "Game (Track 1).bin", "other.raw", "fix.ppf",
                                                        folder + "New.cue", folder + "New (Track 1).bin",
                                                        folder + "New (Track 2).raw"}));
            EXPECT_EQ(p.stopLine, "");
            // The new sheet is an image of its own, whose files hold the patch.
            if (!undo) {
                // Runs without -o, so the new sheet is changed in place. This works only if it
                // parses and its FILE names lead to the new copies; both tracks must then be back
                // to their original bytes.
                EXPECT_EQ(p.run({"-u", folder + "New.cue", "fix.ppf"}), 0) << p.errText;
                EXPECT_EQ(p.files.at(folder + "New (Track 1).bin")->bytes(), kTrack1);
                EXPECT_EQ(p.files.at(folder + "New (Track 2).raw")->bytes(), kTrack2);
            }
        }
    }
}

// Refusals and failures: no file of the new sheet appears, older ones stay
// as they were, the sheet and its files are only read.
TEST(OutputSheet, AllOfItOrNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::function<void(FailingMovePlatform&)> setUp;
        int status;
        // A part of the error text that must appear, so that a case cannot pass by failing with
        // the right status for another reason.
        const char* message;
    };
    // The second case spells OUT as x/../New.cue and links other.raw under the matching name. The
    // names differ as text, so the clash can only be found by comparing the files themselves.
    const Case cases[] = {
        {"a file of the new sheet exists", {"-o", "New.cue"},
         [](FailingMovePlatform& p) { p.add("New (Track 2).raw", kOldOut); }, 1,
         "OUT \"New (Track 2).raw\" exists: add -f to replace it"},
        {"a file of the new sheet is one of the sheet's", {"-f", "-o", "x/../New.cue"},
         [](FailingMovePlatform& p) { p.link("other.raw", "x/../New (Track 2).raw"); }, 1,
         "is the same file as the sheet's file \"other.raw\""},
        {"the disk fills", {"-o", "New.cue"}, [](FailingMovePlatform& p) { p.temporaryLimit = kSector; }, 4,
         "writing \"New.cue\" failed"},
        {"the sheet's move fails after the files'", {"-f", "-o", "New.cue"},
         [](FailingMovePlatform& p) {
             // The sheet is the last to be moved, so the copies of both tracks are already under
             // their final names when this fails. They have to be taken away again, and the older
             // sheet must still hold its old bytes.
             p.add("New.cue", kOldOut);
             p.failAt = "New.cue";
         },
         4, "writing \"New.cue\" failed: simulated rename failure"},
        {"the second file's move fails", {"-o", "New.cue"},
         [](FailingMovePlatform& p) { p.failAt = "New (Track 2).raw"; }, 4, "simulated rename failure"},
        {"no folder for the copies", {"-o", "New.cue"}, [](FailingMovePlatform& p) { p.failCreate = true; }, 2,
         "cannot write \"New (Track 1).bin\""},
        {"the image does not fit", {"-o", "New.cue"},
         [](FailingMovePlatform& p) { p.files.at("Game (Track 1).bin")->bytes()[0x9320 + 9] ^= 1; }, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FailingMovePlatform p;
        addGame(p);
        c.setUp(p);
        // Read after setUp, because the last case changes a byte of track 1 on purpose; comparing
        // with kTrack1 would fail there.
        const Bytes track1 = p.files.at("Game (Track 1).bin")->bytes();
        const std::set<std::string> names = p.names();
        std::vector<std::string> args = c.flags;
        args.insert(args.end(), {"Game.cue", "fix.ppf"});
        EXPECT_EQ(p.run(args), c.status) << p.errText;
        EXPECT_NE(p.errText.find(c.message), std::string::npos) << p.errText;
        // Covers the taking back: a track copy that was moved into place before a later move
        // failed would show up as an extra name.
        EXPECT_EQ(p.names(), names) << p.errText;
        for (const std::string old : {"New.cue", "New (Track 2).raw"})
            if (names.count(old)) {
                EXPECT_EQ(p.files.at(old)->bytes(), kOldOut) << old;
            }
        EXPECT_EQ(p.files.at("Game (Track 1).bin")->bytes(), track1);
        EXPECT_EQ(p.files.at("other.raw")->bytes(), kTrack2);
        EXPECT_EQ(p.stopLine, "");
    }
}

// OUT.cue for one file is refused; a plain OUT for a sheet is the merged disc.
TEST(OutputSheet, OutNamesASheetExactlyWhenImageIsOne) {
    ApplyPlatform p;
    addGame(p);
    // Holds the same bytes as the sheet's two files together, so the patch fits it and the refusal
    // can only come from the name given for OUT.
    p.add("merged.bin", wholeDisc());
    EXPECT_EQ(p.run({"-o", "New.cue", "merged.bin", "fix.ppf"}), 1);
    EXPECT_NE(p.errText.find("names a CUE sheet, but image \"merged.bin\" is one file"), std::string::npos)
        << p.errText;
    EXPECT_EQ(p.run({"-o", "out.bin", "Game.cue", "fix.ppf"}), 0) << p.errText;
    // One file with both tracks in sheet order, including the record that crosses from one into
    // the other.
    EXPECT_EQ(p.files.at("out.bin")->bytes(), patchedDisc());
    expectGameKept(p);
}

// Where the copies go and what they are called.
TEST(OutputSheet, NamesOfTheCopies) {
    ppf::cue::Sheet sheet;
    std::string why;
    ASSERT_TRUE(ppf::cue::parseSheet("FILE \"sub/GAME (Track 1).bin\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n"
                                     "FILE data BINARY\n TRACK 07 AUDIO\n INDEX 01 00:00:00\n"
                                     "FILE \"..\\x.Game.iso\" BINARY\n TRACK 08 AUDIO\n INDEX 01 00:00:00\n",
                                     "in/", sheet, why))
        << why;
    // Here file is the place in the sheet, counted from 0, while the number in the name is that of
    // the track: place 1 holds track 07 and becomes "Track 7". Folders in the old names, with
    // either slash, are dropped, the extension is kept, and a name without one gets .bin.
    const struct {
        size_t file;
        const char* name;
    } cases[] = {{0, "out/New (Track 1).bin"}, {1, "out/New (Track 7).bin"}, {2, "out/New (Track 8).iso"}};
    for (const auto& c : cases)
        EXPECT_EQ(ppfcli::copiedSheetFileName("in/Game.cue", "out/New.cue", sheet, c.file), c.name);
    // An OUT without a folder gives a name without one, and a sheet ending in capital .CUE is
    // handled alike.
    EXPECT_EQ(ppfcli::copiedSheetFileName("Game.CUE", "Save.cue", sheet, 0), "Save (Track 1).bin");
}
