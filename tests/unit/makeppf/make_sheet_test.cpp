// CUE sheets as MakePPF's ORIGINAL and MODIFIED, and the patches it makes
// through ApplyPPF the other way round: made on the merged disc, applied to
// the split files, and made on the split files, applied to the merged disc
// (with undo, -e and a run stopped at every change). In-memory files.
#include <gtest/gtest.h>

#include "applyppf/apply_cli.h"
#include "makeppf/make_cli.h"
#include "memory_platform.h"
#include "patch_builder.h"

using namespace ppftest;

namespace {

constexpr size_t kSector = 2352;

// One platform, both tools.
struct Tools : MemoryPlatform {
    int make(const std::vector<std::string>& args) { return makeppf::run(args, *this); }
    int apply(const std::vector<std::string>& args) { return applyppf::run(args, *this); }
};

// A data track of 20 raw sectors and an audio track of 5.
const Bytes kTrack1 = rawMode2Image(20, SIZE_MAX, 3);
const Bytes kTrack2 = patternImage(5 * kSector, 4);

Bytes joined(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Changes in a data sector, across the end of track 1, and in track 2.
Bytes modified(Bytes disc) {
    for (size_t i = 0; i < 40; ++i) disc[3 * kSector + 600 + i] ^= 0x5A;
    for (size_t i = 0; i < 30; ++i) disc[20 * kSector - 15 + i] ^= 0x33;
    disc[22 * kSector + 7] ^= 1;
    return disc;
}

const Bytes kDisc = joined(kTrack1, kTrack2);
const Bytes kModified = modified(kDisc);

std::string splitSheet(const std::string& prefix) {
    return "FILE \"" + prefix + " (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
           "FILE \"" + prefix + " (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
           "    INDEX 01 00:00:02\n";
}

void addSplit(Tools& t, const std::string& prefix, const Bytes& disc) {
    t.add(prefix + ".cue", bytesOf(splitSheet(prefix)));
    t.add(prefix + " (Track 1).bin", Bytes(disc.begin(), disc.begin() + kTrack1.size()));
    t.add(prefix + " (Track 2).bin", Bytes(disc.begin() + kTrack1.size(), disc.end()));
}

Bytes split(Tools& t, const std::string& prefix) {
    return joined(t.files.at(prefix + " (Track 1).bin")->bytes(),
                  t.files.at(prefix + " (Track 2).bin")->bytes());
}

}  // namespace

// The same patch, byte for byte, whichever form each side comes in.
TEST(MakeSheets, SheetsAndMergedFilesMakeTheSamePatch) {
    Tools t;
    addSplit(t, "orig", kDisc);
    addSplit(t, "mod", kModified);
    t.add("orig.bin", kDisc);
    t.add("mod.bin", kModified);
    ASSERT_EQ(t.make({"orig.bin", "mod.bin", "merged.ppf"}), 0) << t.errText;
    const Bytes reference = t.files.at("merged.ppf")->bytes();
    const std::vector<std::pair<std::string, std::string>> pairs{
        {"orig.cue", "mod.cue"}, {"orig.cue", "mod.bin"}, {"orig.bin", "mod.cue"}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.first + " " + pair.second);
        ASSERT_EQ(t.make({pair.first, pair.second, "made.ppf"}), 0) << t.errText;
        EXPECT_EQ(t.files.at("made.ppf")->bytes(), reference);
    }
    // A sheet that shares a file with the other side is the same image.
    t.add("both.cue", bytesOf("FILE \"mod (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                              "    INDEX 01 00:00:00\n"));
    EXPECT_EQ(t.make({"mod.cue", "both.cue", "x.ppf"}), 3);
    EXPECT_NE(t.errText.find("are the same file"), std::string::npos) << t.errText;
    EXPECT_EQ(t.files.count("x.ppf"), 0u);
}

TEST(MakeSheets, ARefusedSheetNamesItsLine) {
    Tools t;
    t.add("orig.cue", bytesOf("REM x\nFILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"));
    t.add("mod.bin", kModified);
    EXPECT_EQ(t.make({"orig.cue", "mod.bin", "x.ppf"}), 2);
    EXPECT_NE(t.errText.find("error: original \"orig.cue\": CUE sheet refused: line 2: "),
              std::string::npos)
        << t.errText;
    EXPECT_EQ(t.files.count("x.ppf"), 0u);
}

// Made on one form, applied, undone and mended on the other; and a run
// stopped at each of its changes is finished by the next.
TEST(MakeSheets, PatchesCrossBetweenSplitAndMerged) {
    struct Case {
        const char* name;
        bool madeOnSplit;
    };
    for (const Case& c : {Case{"merged_patch_on_split", false}, Case{"split_patch_on_merged", true}}) {
        SCOPED_TRACE(c.name);
        Tools made;
        addSplit(made, "orig", kDisc);
        addSplit(made, "mod", kModified);
        made.add("orig.bin", kDisc);
        made.add("mod.bin", kModified);
        ASSERT_EQ(c.madeOnSplit ? made.make({"orig.cue", "mod.cue", "fix.ppf"})
                                : made.make({"orig.bin", "mod.bin", "fix.ppf"}),
                  0)
            << made.errText;
        const Bytes patch = made.files.at("fix.ppf")->bytes();
        const std::string image = c.madeOnSplit ? "game.bin" : "game.cue";
        auto setUp = [&](Tools& t, const Bytes& disc) {
            if (c.madeOnSplit) {
                t.add("game.bin", disc);
            } else {
                addSplit(t, "game", disc);
            }
            t.add("fix.ppf", patch);
        };
        auto disc = [&](Tools& t) { return c.madeOnSplit ? t.files.at("game.bin")->bytes() : split(t, "game"); };

        Tools t;
        setUp(t, kDisc);
        EXPECT_EQ(t.apply({image, "fix.ppf"}), 0) << t.errText;
        EXPECT_EQ(disc(t), kModified);
        EXPECT_EQ(t.apply({"-u", image, "fix.ppf"}), 0) << t.errText;
        EXPECT_EQ(disc(t), kDisc);
        // -e mends the data sector the change left stale.
        EXPECT_EQ(t.apply({"-e", image, "fix.ppf"}), 0) << t.errText;
        EXPECT_NE(t.outText.find("mended (EDC/ECC recomputed)"), std::string::npos) << t.outText;
        EXPECT_EQ(t.apply({"-s", image}), 0) << t.outText;
        EXPECT_EQ(t.apply({"-u", "-e", image, "fix.ppf"}), 0) << t.errText;
        EXPECT_EQ(disc(t), kDisc);

        Tools reference;
        setUp(reference, kDisc);
        ASSERT_EQ(reference.apply({image, "fix.ppf"}), 0);
        for (uint64_t k = 1; k <= reference.changes; ++k) {
            SCOPED_TRACE("stopped at change " + std::to_string(k));
            Tools s;
            setUp(s, kDisc);
            const auto names = s.names();
            s.stopAt = k;
            s.tornWrites = true;
            try {
                s.apply({image, "fix.ppf"});
                ADD_FAILURE() << "not stopped";
            } catch (const Stopped&) {
            }
            s.powerCut();
            s.stopAt = 0;
            EXPECT_EQ(s.apply({image, "fix.ppf"}), 0) << s.errText;
            EXPECT_EQ(disc(s), kModified);
            EXPECT_EQ(s.names(), names);
        }
    }
}
