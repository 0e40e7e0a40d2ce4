// Several patches on one image as one run, through the whole program on
// in-memory files: validation of each against what the ones before it leave,
// the bytes two of them both write, undo in reverse order, and a run stopped
// at every change it makes and finished by the same command.
#include <gtest/gtest.h>

#include <cstring>

#include "apply_platform.h"
#include "patch_builder.h"

using namespace ppftest;

namespace {

// Runs the patching program on small in-memory images and compares exit status, messages and
// resulting bytes with images computed by hand. Three patches form the base: B and C are both
// built on the image A leaves, B apart from A's bytes and C across them. A fixture puts the image
// and the three patches on a fresh platform, so a test names the ones it wants on the command
// line. The stop tests first make an uninterrupted run to learn how many changes it makes, then
// repeat it on a new fixture for every stopping point. Two later tests build their own patches,
// for the sector report and the limit on named ranges.
const Bytes kOriginal = patternImage(0x9800, 5);

// The image comes in by value, so the caller's copy stays as it was and calls can be nested.
// Nothing checks the range: offset plus the text's length must lie within the image, or memcpy
// writes past its end.
Bytes laid(Bytes image, uint64_t offset, const std::string& text) {
    std::memcpy(image.data() + offset, text.data(), text.size());
    return image;
}

// "alpha" at 0x100, and bytes inside the validation block at 0x9320 that
// the next patch's block was taken with.
const Bytes kAfterA = laid(laid(kOriginal, 0x100, "alpha"), 0x9400, "AAAA");
// The record at 0x9400 lies inside the validation block that starts at 0x9320. Applying A
// therefore changes what a later patch's block is compared with, which is what ties B and C to A's
// result.
Bytes patchA() {
    return PatchBuilder::v3()
        .withUndo()
        .blockFrom(kOriginal)
        .recordOver(kOriginal, 0x100, bytesOf("alpha"))
        .recordOver(kOriginal, 0x9400, bytesOf("AAAA"))
        .bytes();
}
// Made on A's result: its block holds A's bytes.
const Bytes kAfterAB = laid(kAfterA, 0x2000, "beta");
Bytes patchB() {
    return PatchBuilder::v3().withUndo().blockFrom(kAfterA).recordOver(kAfterA, 0x2000, bytesOf("beta")).bytes();
}
// Also made on A's result, and writing 0x102-0x104 as A does.
const Bytes kAfterAC = laid(kAfterA, 0x102, "gamma");
// A leaves "alpha" at 0x100-0x104 and C writes "gamma" at 0x102-0x106, so the result reads
// "algamma". C's undo data is taken from A's result and holds A's "pha" for the shared bytes, not
// the original ones.
Bytes patchC() {
    return PatchBuilder::v3().withUndo().blockFrom(kAfterA).recordOver(kAfterA, 0x102, bytesOf("gamma")).bytes();
}

// Puts all three patches on the platform whether or not a test uses them, so the expected sets of
// names list c.ppf even in runs of A and B.
struct Files : ApplyPlatform {
    explicit Files(const Bytes& image = kOriginal) {
        add("game.bin", image);
        add("a.ppf", patchA());
        add("b.ppf", patchB());
        add("c.ppf", patchC());
    }
    Bytes image() { return files["game.bin"]->bytes(); }
};

TEST(SeveralPatches, TheSecondIsValidatedAgainstTheFirstsResult) {
    Files alone;
    // B's block was taken with "AAAA" at 0x9400, which the original lacks, so the check fails with
    // status 3.
    EXPECT_EQ(alone.run({"game.bin", "b.ppf"}), 3) << "B fits only the image A leaves";
    EXPECT_EQ(alone.image(), kOriginal);

    Files both;
    EXPECT_EQ(both.run({"game.bin", "a.ppf", "b.ppf"}), 0) << both.errText;
    EXPECT_EQ(both.image(), kAfterAB);
    EXPECT_NE(both.outText.find("2 patches"), std::string::npos) << both.outText;
    // Comparing the full set of names shows that a finished run leaves no journal or other extra
    // file behind.
    EXPECT_EQ(both.names(), (std::set<std::string>{"game.bin", "a.ppf", "b.ppf", "c.ppf"}));

    // In the other order B meets the original: refused before anything is written.
    Files reversed;
    EXPECT_EQ(reversed.run({"game.bin", "b.ppf", "a.ppf"}), 3);
    EXPECT_EQ(reversed.image(), kOriginal);
    EXPECT_NE(reversed.errText.find("\"b.ppf\""), std::string::npos) << reversed.errText;

    // -c reports and writes nothing.
    Files check;
    EXPECT_EQ(check.run({"-c", "game.bin", "a.ppf", "b.ppf"}), 0) << check.errText;
    EXPECT_EQ(check.image(), kOriginal);
}

TEST(SeveralPatches, TheImageMayBeNamedAnywhere) {
    Files p;
    EXPECT_EQ(p.run({"a.ppf", "b.ppf", "game.bin"}), 0) << p.errText;
    EXPECT_EQ(p.image(), kAfterAB);
    Files q;
    EXPECT_EQ(q.run({"a.ppf", "game.bin", "b.ppf"}), 0) << q.errText;
    EXPECT_EQ(q.image(), kAfterAB);

    Files none;
    // A missing image and a misused -e are command line errors with status 1, unlike the 3 of a
    // patch that fails validation.
    EXPECT_EQ(none.run({"a.ppf", "b.ppf", "c.ppf"}), 1);
    EXPECT_NE(none.errText.find("no image among the files"), std::string::npos) << none.errText;
    Files withE;
    EXPECT_EQ(withE.run({"-e", "game.bin", "a.ppf", "b.ppf"}), 1);
    EXPECT_NE(withE.errText.find("-e takes one patch"), std::string::npos) << withE.errText;
}

// -o: OUT gets the whole run or nothing, and the image is only read.
TEST(SeveralPatches, OutputGetsTheWholeRunOrNothing) {
    const std::vector<std::string> args{"-o", "out.bin", "game.bin", "a.ppf", "b.ppf"};
    const std::set<std::string> inputs{"game.bin", "a.ppf", "b.ppf", "c.ppf"};
    // The uninterrupted run gives both the expected output and the number of changes that bounds
    // the loop of stops below.
    Files reference;
    ASSERT_EQ(reference.run(args), 0) << reference.errText;
    EXPECT_EQ(reference.files["out.bin"]->bytes(), kAfterAB);
    EXPECT_EQ(reference.image(), kOriginal);
    std::set<std::string> withOut = inputs;
    withOut.insert("out.bin");
    EXPECT_EQ(reference.names(), withOut);

    Files undo(kAfterAB);
    EXPECT_EQ(undo.run({"-u", "-o", "out.bin", "game.bin", "a.ppf", "b.ppf"}), 0) << undo.errText;
    EXPECT_EQ(undo.files["out.bin"]->bytes(), kOriginal);
    EXPECT_EQ(undo.image(), kAfterAB);

    Files onPatch;
    // OUT is also one of the patches to be read. The run must end with status 1 and leave a.ppf
    // intact, even with -f.
    EXPECT_EQ(onPatch.run({"-f", "-o", "a.ppf", "game.bin", "b.ppf", "a.ppf"}), 1);
    EXPECT_EQ(onPatch.files["a.ppf"]->bytes(), patchA());

    for (uint64_t k = 1; k <= reference.changes; ++k) {
        SCOPED_TRACE("stopped at change " + std::to_string(k));
        Files p;
        p.stopAt = k;
        ASSERT_EQ(p.runUntilStopped(args), -1);
        p.powerCut();
        EXPECT_EQ(p.image(), kOriginal);
        // Early stops may leave no out.bin, hence the count before the lookup. If the name exists,
        // its content must already be the complete result.
        if (p.files.count("out.bin")) EXPECT_EQ(p.files["out.bin"]->bytes(), kAfterAB);
        // Two sets of names are accepted, with and without out.bin, so a leftover temporary file
        // under another name fails the test.
        EXPECT_TRUE(p.names() == inputs || p.names() == withOut);
    }
}

// An empty keys string also means that no question is expected: the test derives the number of key
// waits from it. The flag written selects between the image after A and C and the untouched
// original.
struct SharedCase {
    const char* name;
    std::vector<std::string> args;
    bool console;
    const char* keys;
    int status;
    bool written;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct's bytes.
void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

class SharedBytes : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedBytes, AreNamedAndNeedConsent) {
    const SharedCase& c = GetParam();
    Files p;
    p.stdinConsole = c.console;
    p.keys = c.keys;
    EXPECT_EQ(p.run(c.args), c.status) << p.errText;
    EXPECT_EQ(p.image(), c.written ? kAfterAC : kOriginal);
    // The warning is expected in every case, forced or not: -f drops the question but not the
    // report. A's 0x100-0x104 and C's 0x102-0x106 meet in 0x102-0x104, which makes 3 bytes in 1
    // range.
    EXPECT_NE(p.errText.find("\"a.ppf\" and \"c.ppf\" both write 0x102-0x104 (3 bytes)"), std::string::npos)
        << p.errText;
    EXPECT_NE(p.errText.find("3 bytes in 1 range are written by more than one patch"), std::string::npos)
        << p.errText;
    EXPECT_EQ(p.keyWaits, *c.keys ? 1 : 0) << "a console is asked, unless -f";
    EXPECT_FALSE(p.files.count("game.bin.applyppf-journal"));
}

INSTANTIATE_TEST_SUITE_P(
    Overlaps, SharedBytes,
    ::testing::Values(SharedCase{"unattended", {"game.bin", "a.ppf", "c.ppf"}, false, "", 3, false},
                      SharedCase{"unattended_forced", {"-f", "game.bin", "a.ppf", "c.ppf"}, false, "", 0, true},
                      SharedCase{"console_yes", {"game.bin", "a.ppf", "c.ppf"}, true, "y", 0, true},
                      SharedCase{"console_no", {"game.bin", "a.ppf", "c.ppf"}, true, "n", 3, false},
                      SharedCase{"console_forced", {"-f", "game.bin", "a.ppf", "c.ppf"}, true, "", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SeveralPatches, WithoutSharedBytesNothingIsAsked) {
    Files p;
    // With a console present a question would be possible, so zero key waits shows that the lack
    // of overlap is what keeps the run silent.
    p.stdinConsole = true;
    EXPECT_EQ(p.run({"game.bin", "a.ppf", "b.ppf"}), 0) << p.errText;
    EXPECT_EQ(p.keyWaits, 0);
    EXPECT_EQ(p.errText.find("both write"), std::string::npos) << p.errText;
}

TEST(SeveralPatches, UndoGoesInReverseOrder) {
    Files p(kAfterAB);
    EXPECT_EQ(p.run({"-u", "game.bin", "a.ppf", "b.ppf"}), 0) << p.errText;
    EXPECT_EQ(p.image(), kOriginal);

    // Where C covers A's bytes, only C first, then A, gives back the original.
    Files q(kAfterAC);
    // Undoing C turns "algamma" back into "alpha" and restores the two bytes after it; undoing A
    // then restores the original. The other way round, C's undo data would put "pha" back at
    // 0x102-0x104 last.
    EXPECT_EQ(q.run({"-u", "-f", "game.bin", "a.ppf", "c.ppf"}), 0) << q.errText;
    EXPECT_EQ(q.image(), kOriginal);

    // Repeating a finished undo or apply is a success with status 0, not a validation failure,
    // though the image no longer matches what the patches expect to find.
    Files again(kOriginal);
    EXPECT_EQ(again.run({"-u", "game.bin", "a.ppf", "b.ppf"}), 0) << again.errText;
    EXPECT_NE(again.outText.find("already holds the original: nothing to do"), std::string::npos);
    Files twice(kAfterAB);
    EXPECT_EQ(twice.run({"game.bin", "a.ppf", "b.ppf"}), 0) << twice.errText;
    EXPECT_NE(twice.outText.find("already holds these patches: nothing to do"), std::string::npos);
}

// The journal names the run by every patch in order: the same patches in
// another order are another run.
TEST(SeveralPatches, AJournalOfAnotherOrderIsNotFinished) {
    const std::vector<std::string> run{"-f", "game.bin", "a.ppf", "c.ppf"};
    uint64_t k = 1;  // the first image write, once the journal is on disk
    // Tries stops one after another until the image differs from the original. If the run ended
    // before that, runUntilStopped would not return -1 and the assertion would leave the test, so
    // the loop cannot go on forever.
    for (;; ++k) {
        Files probe;
        probe.stopAt = k;
        ASSERT_EQ(probe.runUntilStopped(run), -1);
        if (probe.image() != kOriginal) break;
    }
    Files p;
    // Relies on runs being repeatable: the same command on a fresh fixture, stopped at the same
    // change, gives the half-written image the probe found.
    p.stopAt = k;
    ASSERT_EQ(p.runUntilStopped(run), -1);
    p.stopAt = 0;
    const Bytes halfWay = p.image();
    EXPECT_EQ(p.run({"game.bin", "c.ppf", "a.ppf"}), 3);
    EXPECT_NE(p.errText.find("in the middle of an interrupted run of patch \"a.ppf, c.ppf\""), std::string::npos)
        << p.errText;
    // The refused command must not touch the half-patched image, since the original command still
    // has to finish it from there.
    EXPECT_EQ(p.image(), halfWay);
    EXPECT_EQ(p.run(run), 0) << p.errText;
    EXPECT_EQ(p.image(), kAfterAC);
}

struct StopCase {
    const char* name;
    std::vector<std::string> args;
    Bytes start, result;
    bool powerCut;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedAnywhere : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedAnywhere, TheSameCommandFinishesTheRun) {
    const StopCase& c = GetParam();
    Files reference(c.start);
    ASSERT_EQ(reference.run(c.args), 0) << reference.errText;
    ASSERT_EQ(reference.image(), c.result);
    // Keeps the loop below from passing with hardly any stopping points to try.
    ASSERT_GE(reference.changes, 5u);
    for (uint64_t k = 1; k <= reference.changes; ++k) {
        SCOPED_TRACE("stopped at change " + std::to_string(k));
        Files p(c.start);
        p.stopAt = k;
        p.tornWrites = true;
        ASSERT_EQ(p.runUntilStopped(c.args), -1);
        if (c.powerCut) p.powerCut();
        // Taken after the power cut and before the second run. A stop before the first image write
        // or after the last leaves the start or the result, and then no message about an
        // interrupted run is demanded.
        const bool halfWay = p.image() != c.start && p.image() != c.result;
        p.stopAt = 0;
        // The texts are cleared so that the checks below see the second run's output alone.
        p.outText.clear();
        p.errText.clear();
        EXPECT_EQ(p.run(c.args), 0) << p.errText;
        EXPECT_EQ(p.image(), c.result);
        EXPECT_EQ(p.names(), (std::set<std::string>{"game.bin", "a.ppf", "b.ppf", "c.ppf"}));
        EXPECT_EQ(p.errText.find("error:"), std::string::npos) << p.errText;
        if (halfWay)
            EXPECT_NE(p.outText.find("the interrupted run is finished"), std::string::npos) << p.outText;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StoppedAnywhere,
    ::testing::Values(StopCase{"apply", {"game.bin", "a.ppf", "b.ppf"}, kOriginal, kAfterAB, false},
                      StopCase{"apply_power_cut", {"game.bin", "a.ppf", "b.ppf"}, kOriginal, kAfterAB, true},
                      StopCase{"apply_shared", {"-f", "game.bin", "a.ppf", "c.ppf"}, kOriginal, kAfterAC, false},
                      StopCase{"undo", {"-u", "game.bin", "a.ppf", "b.ppf"}, kAfterAB, kOriginal, false},
                      StopCase{"undo_shared_power_cut", {"-u", "-f", "game.bin", "a.ppf", "c.ppf"}, kAfterAC,
                               kOriginal, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

constexpr size_t kSector = 2352;

// One report for the whole run: sector 1 written by both patches counts once.
TEST(SeveralPatches, TheSectorReportCoversTheWholeRun) {
    // Sector 4 is the one made with stale codes. Neither patch touches it, so the report still
    // says 0 before the run.
    const Bytes raw = rawMode2Image(6, 4);
    const Bytes afterFirst = laid(raw, 1 * kSector + 100, "one");
    const Bytes first = PatchBuilder::v3().withUndo().recordOver(raw, 1 * kSector + 100, bytesOf("one")).bytes();
    // Its records fall in sectors 1 and 2 and the first patch's in sector 1, so adding up per
    // patch would give 3 where the run's report must give 2.
    const Bytes second = PatchBuilder::v3()
                             .withUndo()
                             .recordOver(afterFirst, 1 * kSector + 300, bytesOf("more"))
                             .recordOver(afterFirst, 2 * kSector + 24, bytesOf("two"))
                             .bytes();
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check ? "-c" : "apply");
        ApplyPlatform p;
        p.add("game.bin", raw);
        p.add("one.ppf", first);
        p.add("two.ppf", second);
        std::vector<std::string> args{"game.bin", "one.ppf", "two.ppf"};
        if (check) args.insert(args.begin(), "-c");
        EXPECT_EQ(p.run(args), 0) << p.errText;
        EXPECT_NE(p.outText.find(check ? "CD sectors: the patches touch 2 data sectors; 2 of them would have "
                                         "stale EDC/ECC codes (0 before the run).\n"
                                       : "CD sectors: the patches touch 2 data sectors; 2 of them now have "
                                         "stale EDC/ECC codes (0 before the run).\n"),
                  std::string::npos)
            << p.outText;
        // Holds both ways: with -c the image must equal raw, and without it the image must differ.
        EXPECT_EQ(p.files["game.bin"]->bytes() == raw, check);
    }
}

}  // namespace

namespace {

TEST(SeveralPatches, AtMostTwentySharedRangesAreNamed) {
    PatchBuilder x = PatchBuilder::v1(), y = PatchBuilder::v1();
    for (int i = 0; i < 25; ++i) {
        // Records of 4 bytes starting 2 apart share 2 bytes, such as 0x1002-0x1003 for i = 0. The
        // step of 0x10 keeps the 25 ranges separate, 50 bytes in all.
        x.record(0x1000 + 0x10 * i, "xxxx");
        y.record(0x1002 + 0x10 * i, "yyyy");
    }
    ApplyPlatform p;
    p.add("game.bin", kOriginal);
    p.add("x.ppf", x.bytes());
    p.add("y.ppf", y.bytes());
    EXPECT_EQ(p.run({"game.bin", "x.ppf", "y.ppf"}), 3);
    EXPECT_EQ(p.files["game.bin"]->bytes(), kOriginal);
    size_t named = 0;
    // The increment moves one past the match just found; without it find would return the same
    // position again and the loop would not end.
    for (size_t at = 0; (at = p.errText.find("both write", at)) != std::string::npos; ++at) ++named;
    EXPECT_EQ(named, 20u) << p.errText;
    // This is the range for i = 19, 0x1002 + 0x130, the twentieth and so the last one named; the 5
    // after it are just counted.
    EXPECT_NE(p.errText.find("\"x.ppf\" and \"y.ppf\" both write 0x1132-0x1133 (2 bytes)"), std::string::npos);
    EXPECT_NE(p.errText.find("  and 5 more ranges\n"), std::string::npos) << p.errText;
    EXPECT_NE(p.errText.find("50 bytes in 25 ranges are written by more than one patch"), std::string::npos);
}

}  // namespace
