// The hint at the fitting image: after an image fails the patch's
// validation, the other images of its folder that pass it are named, through
// the whole program on in-memory files.
#include <gtest/gtest.h>

#include "apply_platform.h"
#include "patch_builder.h"

using namespace ppftest;

namespace {

// A game of three tracks; the patch is for track 2.
struct ThreeTracks {
    // The files, the captured output and the count of bytes read per file all live here, so each
    // test builds its own ThreeTracks.
    ApplyPlatform p;
    Bytes track1 = patternImage(0x9800, 11);
    Bytes track2 = patternImage(0x9800, 12);
    Bytes track3 = patternImage(0x9800, 13);
    ThreeTracks() {
        p.add("cd/Track 1.bin", track1);
        // The endings .BIN and .Bin differ in case on purpose: both files must count as *.bin
        // candidates, and hints must show the names as they are spelt here.
        p.add("cd/Track 2.BIN", track2);
        p.add("cd/Track 3.Bin", track3);
        p.add("cd/Track 2.img", track2);   // neither a .bin nor a sheet
        p.add("cd/Track 2.bin.bak", track2);
        p.add("Track 2 elsewhere.bin", track2);  // another folder
    }
    uint64_t writes() {
        uint64_t n = 0;
        for (const auto& f : p.files) n += f.second->writes();
        return n;
    }
};

}  // namespace

TEST(Hint, TheOtherTrackThatPassesIsNamed) {
    for (const char* flag : {"", "-c"}) {
        ThreeTracks t;
        // The patch lies outside cd, beside "Track 2 elsewhere.bin". That file would pass too, so
        // its absence from the hint shows that the image's folder is searched, not the patch's.
        t.p.add("fix.ppf", PatchBuilder::v3().blockFrom(t.track2).record(0x40, "x").bytes());
        std::vector<std::string> args{"cd/Track 1.bin", "fix.ppf"};
        if (*flag) args.insert(args.begin(), flag);
        EXPECT_EQ(t.p.run(args), 3);
        EXPECT_NE(t.p.errText.find("differs from the patch's validation block at offset 0x9320"), std::string::npos);
        EXPECT_NE(t.p.errText.find("hint: \"cd/Track 2.BIN\" passes this check: is that the image this patch is "
                                   "for?\n"),
                  std::string::npos)
            << t.p.errText;
        EXPECT_EQ(t.p.errText.find("Track 3"), std::string::npos);
        EXPECT_EQ(t.p.errText.find("elsewhere"), std::string::npos);
        EXPECT_EQ(t.writes(), 0u);
        // A candidate is 0x9800 = 38912 bytes long, so the bound shows that it is checked by its
        // block and not read in full.
        for (const char* name : {"cd/Track 2.BIN", "cd/Track 3.Bin"})
            EXPECT_LE(t.p.bytesRead[name], 4096u) << name;
        // count() is used because operator[] would add the very entry whose absence is tested.
        EXPECT_EQ(t.p.bytesRead.count("cd/Track 2.img"), 0u);
    }
}

TEST(Hint, PPF2AlsoChecksTheSize) {
    ThreeTracks t;
    // Track 3 holds track 2's block but is longer: the size check fails it.
    Bytes longer = t.track2;
    // The 0x100 extra bytes go at the end, behind the block, so size is the only thing that rules
    // this track out.
    longer.resize(0x9900, 0);
    t.p.files["cd/Track 3.Bin"]->bytes() = longer;
    t.p.add("fix.ppf", PatchBuilder::v2(t.track2).record(0x40, "x").bytes());
    EXPECT_EQ(t.p.run({"cd/Track 1.bin", "fix.ppf"}), 3);
    EXPECT_NE(t.p.errText.find("hint: \"cd/Track 2.BIN\" passes this check"), std::string::npos) << t.p.errText;
    EXPECT_EQ(t.p.errText.find("Track 3"), std::string::npos) << t.p.errText;
}

TEST(Hint, UndoNamesTheTrackThatHoldsThePatchedBlock) {
    ThreeTracks t;
    const Bytes patch = PatchBuilder::v3()
                            .withUndo()
                            .blockFrom(t.track3)
                            .recordOver(t.track3, 0x9400, bytesOf("patched"))
                            .bytes();
    t.p.add("fix.ppf", patch);
    // The undo below needs track 3 patched, so the test stops here if that fails.
    ASSERT_EQ(t.p.run({"cd/Track 3.Bin", "fix.ppf"}), 0);
    // Leaves only the second run's messages to be searched.
    t.p.errText.clear();
    EXPECT_EQ(t.p.run({"-u", "cd/Track 1.bin", "fix.ppf"}), 3);
    EXPECT_NE(t.p.errText.find("hint: \"cd/Track 3.Bin\" holds the patch's validation block as patched: is "
                               "that the image to undo?\n"),
              std::string::npos)
        << t.p.errText;
}

TEST(Hint, NothingFitsGivesTheCheckAsBefore) {
    ThreeTracks t;
    t.p.add("fix.ppf", PatchBuilder::v3().blockFrom(patternImage(0x9800, 99)).record(0x40, "x").bytes());
    EXPECT_EQ(t.p.run({"cd/Track 1.bin", "fix.ppf"}), 3);
    // Compares the whole text, so a stray hint line would fail the test.
    EXPECT_EQ(t.p.errText,
              "error: image \"cd/Track 1.bin\" differs from the patch's validation block at offset 0x9320\n"
              "Nothing written; add -f to go on anyway.\n");
}

TEST(Hint, AtMostAThousandCandidatesAreRead) {
    // With 999 others, z.bin is candidate 1000 and still read; with 1000 others it is number 1001
    // and gets no hint. The image named by the user does not count.
    for (int others : {999, 1000}) {
        ApplyPlatform p;
        const Bytes right = patternImage(0x9800, 12);
        p.add("game.bin", patternImage(0x9800, 11));
        // Starting at 10000 keeps the numbers five digits long, and the leading "a" sorts them
        // before z.bin. At 100 bytes, none reaches the validation block.
        for (int i = 0; i < others; ++i) p.add("a" + std::to_string(10000 + i) + ".bin", Bytes(100, 1));
        p.add("z.bin", right);  // listed last
        p.add("fix.ppf", PatchBuilder::v3().blockFrom(right).record(0x40, "x").bytes());
        EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 3);
        EXPECT_EQ(p.errText.find("hint: \"z.bin\"") != std::string::npos, others < 1000) << others;
        EXPECT_LE(p.bytesRead.size(), 1000u + 2);  // the image, the patch, the candidates
    }
}

TEST(Hint, SeveralThatPassAreAllNamed) {
    ThreeTracks t;
    // Tracks 2 and 3 now hold the same bytes, so both pass and the hint must name them in one
    // line, in its plural form.
    t.p.files["cd/Track 3.Bin"]->bytes() = t.track2;
    t.p.add("fix.ppf", PatchBuilder::v3().blockFrom(t.track2).record(0x40, "x").bytes());
    EXPECT_EQ(t.p.run({"cd/Track 1.bin", "fix.ppf"}), 3);
    EXPECT_NE(t.p.errText.find("hint: \"cd/Track 2.BIN\", \"cd/Track 3.Bin\" pass this check: is one of them "
                               "the image this patch is for?\n"),
              std::string::npos)
        << t.p.errText;
}
