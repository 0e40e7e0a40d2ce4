// Interrupted runs and the run's journal, through the whole program on
// in-memory files: the program is stopped at every change it makes to the
// file system in turn (with and without a power cut after it), and the next
// run must finish the job.
#include <gtest/gtest.h>

#include "apply_platform.h"
#include "ppf/journal.h"
#include "patch_builder.h"
#include "ppf/sector.h"

using namespace ppftest;

namespace {

const Bytes kOriginal = patternImage(0x9800, 3);
const std::string kJournal = "game.bin.applyppf-journal";
const std::set<std::string> kJustTheFiles{"game.bin", "fix.ppf"};

// Overlapping records, and records inside its own validation block at 0x9320.
Bytes selfValidatingPatch() {
    return PatchBuilder::v3()
        .withUndo()
        .blockFrom(kOriginal)
        .recordOver(kOriginal, 0x10, bytesOf("first"))
        .recordOver(kOriginal, 0x12, bytesOf("overlapping"))
        .recordOver(kOriginal, 0x2000, bytesOf("far away"))
        .recordOver(kOriginal, 0x9320, Bytes(200, 0xAA))
        .recordOver(kOriginal, 0x9500, bytesOf("inside the block"))
        .recordOver(kOriginal, 0x97F0, bytesOf("near the end"))
        .bytes();
}

struct Outcome {
    Bytes image;
    uint64_t changes;
};

Outcome uninterrupted(const Bytes& image, const Bytes& patch, const std::vector<std::string>& args) {
    ApplyPlatform p;
    p.add("game.bin", image);
    p.add("fix.ppf", patch);
    EXPECT_EQ(p.run(args), 0) << p.errText;
    return {p.files["game.bin"]->bytes(), p.changes};
}

Bytes applied() { return uninterrupted(kOriginal, selfValidatingPatch(), {"game.bin", "fix.ppf"}).image; }

struct StopCase {
    const char* name;
    bool undo;
    bool tornWrites;
    bool powerCut;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopAtEveryChange : public ::testing::TestWithParam<StopCase> {};

}  // namespace

TEST_P(StopAtEveryChange, RunningAgainFinishesTheRun) {
    const StopCase& c = GetParam();
    const Bytes patch = selfValidatingPatch();
    const Bytes start = c.undo ? applied() : kOriginal;
    std::vector<std::string> args{"game.bin", "fix.ppf"};
    if (c.undo) args.insert(args.begin(), "-u");
    const Outcome reference = uninterrupted(start, patch, args);
    ASSERT_NE(reference.image, start);
    ASSERT_EQ(reference.image, c.undo ? kOriginal : applied());
    ASSERT_GE(reference.changes, 8u);  // journal, image writes, flushes, removal

    for (uint64_t k = 1; k <= reference.changes; ++k) {
        SCOPED_TRACE("stopped at change " + std::to_string(k));
        ApplyPlatform p;
        ppf::MemoryFile& image = p.add("game.bin", start);
        p.add("fix.ppf", patch);
        p.stopAt = k;
        p.tornWrites = c.tornWrites;
        ASSERT_EQ(p.runUntilStopped(args), -1);
        if (c.powerCut) p.powerCut();
        const bool halfWay = image.bytes() != start && image.bytes() != reference.image;
        // Stopped once the image was finished and the journal gone: the run
        // is over, and the next one sees a patched image (or for undo, the
        // original).
        const bool over = image.bytes() == reference.image && !p.files.count(kJournal);

        p.stopAt = 0;
        p.outText.clear();
        p.errText.clear();
        EXPECT_EQ(p.run(args), 0) << p.errText;
        EXPECT_EQ(image.bytes(), reference.image);
        EXPECT_EQ(p.names(), kJustTheFiles);
        EXPECT_EQ(p.errText.find("error:"), std::string::npos) << p.errText;
        if (over && c.undo) {
            EXPECT_NE(p.outText.find("already holds the original: nothing to do"), std::string::npos)
                << p.outText;
        }
        if (over && !c.undo) {
            EXPECT_NE(p.outText.find("already holds this patch"), std::string::npos);
        }
        if (halfWay) {
            EXPECT_NE(p.outText.find("the interrupted run is finished"), std::string::npos) << p.outText;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StopAtEveryChange,
    ::testing::Values(StopCase{"apply", false, false, false}, StopCase{"apply_torn_write", false, true, false},
                      StopCase{"apply_power_cut", false, true, true}, StopCase{"undo", true, false, false},
                      StopCase{"undo_torn_write", true, true, false}, StopCase{"undo_power_cut", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The run that finishes an interrupted one can be stopped too, at every change
// of its own; the run after it still ends with the right image.
TEST(Journal, AStoppedRerunIsFinishedByTheNext) {
    const Bytes patch = selfValidatingPatch();
    const Outcome reference = uninterrupted(kOriginal, patch, {"game.bin", "fix.ppf"});
    int rerunsStopped = 0;
    for (uint64_t k = 1; k <= reference.changes; ++k) {
        for (uint64_t j = 1;; ++j) {
            ApplyPlatform p;
            ppf::MemoryFile& image = p.add("game.bin", kOriginal);
            p.add("fix.ppf", patch);
            p.stopAt = k;
            ASSERT_EQ(p.runUntilStopped({"game.bin", "fix.ppf"}), -1);
            p.stopAt = p.changes + j;
            if (p.runUntilStopped({"game.bin", "fix.ppf"}) != -1) break;
            ++rerunsStopped;
            p.stopAt = 0;
            EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 0) << k << "/" << j << p.errText;
            EXPECT_EQ(image.bytes(), reference.image) << k << "/" << j;
            EXPECT_EQ(p.names(), kJustTheFiles);
        }
    }
    EXPECT_GT(rerunsStopped, 20);
}

namespace {

// Stops a run of `args` at its first image write, after the journal is on disk.
void interrupt(ApplyPlatform& p, const std::vector<std::string>& args) {
    const uint64_t imageWrites = p.files["game.bin"]->writes();
    for (p.stopAt = 1;; ++p.stopAt) {
        // Count the run's changes up to its first image write.
        ApplyPlatform probe;
        for (const auto& f : p.files) probe.add(f.first, f.second->bytes());
        probe.stopAt = p.stopAt;
        ASSERT_EQ(probe.runUntilStopped(args), -1);
        if (probe.files["game.bin"]->writes() > imageWrites) break;
    }
    ASSERT_EQ(p.runUntilStopped(args), -1);
    p.stopAt = 0;
    ASSERT_EQ(p.files.count(kJournal), 1u);
}

}  // namespace

TEST(Journal, AnotherPatchOrDirectionIsRefusedUntilDiscardedWithForce) {
    const Bytes patch = selfValidatingPatch();
    const Bytes other = PatchBuilder::v1().record(0x100, "other").bytes();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Case> cases{
        {"other_patch", {"game.bin", "other.ppf"}, 3, "in the middle of an interrupted run of patch \"fix.ppf\""},
        {"undo_after_apply", {"-u", "game.bin", "fix.ppf"}, 3, "interrupted run of patch \"fix.ppf\""},
        {"check_other_patch", {"-c", "game.bin", "other.ppf"}, 3, "run that command again to finish it"},
        {"check_same_run", {"-c", "game.bin", "fix.ppf"}, 0, "running the command without -c finishes it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyPlatform p;
        ppf::MemoryFile& image = p.add("game.bin", kOriginal);
        p.add("fix.ppf", patch);
        p.add("other.ppf", other);
        interrupt(p, {"game.bin", "fix.ppf"});
        const Bytes stopped = image.bytes();
        const uint64_t writes = image.writes();
        p.outText.clear();
        EXPECT_EQ(p.run(c.args), c.status);
        EXPECT_NE((p.outText + p.errText).find(c.message), std::string::npos) << p.outText << p.errText;
        EXPECT_EQ(image.bytes(), stopped);
        EXPECT_EQ(image.writes(), writes);
        EXPECT_EQ(p.files.count(kJournal), 1u);
    }

    // -f discards the journal and runs the command as asked.
    ApplyPlatform p;
    ppf::MemoryFile& image = p.add("game.bin", kOriginal);
    p.add("fix.ppf", patch);
    p.add("other.ppf", other);
    interrupt(p, {"game.bin", "fix.ppf"});
    Bytes expected = image.bytes();
    std::copy_n("other", 5, expected.begin() + 0x100);
    EXPECT_EQ(p.run({"-f", "game.bin", "other.ppf"}), 0) << p.errText;
    EXPECT_NE(p.errText.find("discarded journal \"game.bin.applyppf-journal\" of an interrupted run of patch "
                             "\"fix.ppf\" (-f)"),
              std::string::npos)
        << p.errText;
    EXPECT_EQ(image.bytes(), expected);
    EXPECT_EQ(p.files.count(kJournal), 0u);
}

TEST(Journal, TheSamePatchUnderAnotherNameFinishesTheRun) {
    ApplyPlatform p;
    ppf::MemoryFile& image = p.add("game.bin", kOriginal);
    p.add("fix.ppf", selfValidatingPatch());
    interrupt(p, {"game.bin", "fix.ppf"});
    p.add("copy.ppf", selfValidatingPatch());
    EXPECT_EQ(p.run({"game.bin", "copy.ppf"}), 0) << p.errText;
    EXPECT_NE(p.outText.find("Finishing an interrupted run of patch \"fix.ppf\""), std::string::npos) << p.outText;
    EXPECT_EQ(image.bytes(), applied());
}

// A journal is checked through before it is trusted: one that lists other
// ranges than the run writes is refused, and nothing is written.
TEST(Journal, AJournalListingOtherRangesIsRefused) {
    ApplyPlatform p;
    ppf::MemoryFile& image = p.add("game.bin", kOriginal);
    auto& patchFile = p.add("fix.ppf", selfValidatingPatch());
    ppf::RunIdentity run;
    run.patchName = "fix.ppf";
    ppf::Error e;
    ASSERT_TRUE(ppf::hashPatch(patchFile, run.patchHash, run.patchSize, e));
    ppf::Journal journal(p, "game.bin");
    ASSERT_TRUE(journal.begin(run, [](const ppf::RangeSink& range, ppf::Error&) {
        return range(0, 0x9800);
    }, e)) << e.message;
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 3);
    EXPECT_EQ(image.writes(), 0u);
    EXPECT_EQ(image.bytes(), kOriginal);
}

// A journal cut short or damaged anywhere is recognised as torn: its run had
// not touched the image, so the journal is removed and the command runs.
TEST(Journal, ATornJournalIsRemovedAndTheRunGoesOn) {
    ApplyPlatform p;
    p.add("game.bin", kOriginal);
    p.add("fix.ppf", selfValidatingPatch());
    interrupt(p, {"game.bin", "fix.ppf"});
    const Bytes whole = p.files[kJournal]->bytes();
    ppf::Journal journal(p, "game.bin");
    ppf::FoundJournal found;
    ppf::Error e;
    ASSERT_TRUE(journal.find(found, e));
    ASSERT_EQ(found.state, ppf::FoundJournal::State::Complete);
    EXPECT_EQ(found.identity.patchName, "fix.ppf");
    EXPECT_EQ(found.ranges, 5u);
    for (size_t n = 0; n < whole.size(); ++n) {
        p.files[kJournal]->bytes().assign(whole.begin(), whole.begin() + static_cast<long>(n));
        ASSERT_TRUE(journal.find(found, e));
        EXPECT_EQ(found.state, ppf::FoundJournal::State::Torn) << "cut to " << n;
        Bytes flipped = whole;
        flipped[n] ^= 0x01;
        p.files[kJournal]->bytes() = flipped;
        ASSERT_TRUE(journal.find(found, e));
        // Without the magic it is no journal of ours: left alone.
        EXPECT_EQ(found.state, n < 8 ? ppf::FoundJournal::State::Foreign : ppf::FoundJournal::State::Torn)
            << "byte " << n << " changed";
    }

    for (size_t cut : {size_t(0), size_t(20), whole.size() - 1}) {
        ApplyPlatform q;
        ppf::MemoryFile& image = q.add("game.bin", kOriginal);
        q.add("fix.ppf", selfValidatingPatch());
        q.add(kJournal, Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        EXPECT_EQ(q.run({"game.bin", "fix.ppf"}), 0) << q.errText;
        EXPECT_NE(q.outText.find("Removed the incomplete journal"), std::string::npos);
        EXPECT_EQ(image.bytes(), applied());
        EXPECT_EQ(q.names(), kJustTheFiles);
    }
}

TEST(Journal, AReadOnlyFolderIsRefusedBeforeAnythingIsWritten) {
    for (const char* flag : {"", "-u"}) {
        ApplyPlatform p;
        p.readOnlyFolder = true;
        ppf::MemoryFile& image = p.add("game.bin", *flag ? applied() : kOriginal);
        p.add("fix.ppf", selfValidatingPatch());
        std::vector<std::string> args{"game.bin", "fix.ppf"};
        if (*flag) args.insert(args.begin(), flag);
        EXPECT_EQ(p.run(args), 2);
        EXPECT_EQ(image.writes(), 0u);
        EXPECT_EQ(p.errText,
                  "error: cannot write the journal \"game.bin.applyppf-journal\" beside image \"game.bin\": "
                  "creating it failed: Read-only file system; the image's folder must be writable, so that "
                  "a run stopped part-way can be finished; nothing written\n");
        EXPECT_EQ(p.names(), kJustTheFiles);
    }
}

// A journal does not let a run skip validation: finishing, the image must
// still look like one the interrupted run was writing.
TEST(Journal, AnotherImageUnderTheJournalIsValidatedAsInterrupted) {
    const Bytes patch = selfValidatingPatch();
    Bytes another = patternImage(0x9800, 4);
    for (bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "a journal made for this patch, planted beside another image"
                             : "the image replaced after the run was stopped");
        ApplyPlatform p;
        ppf::MemoryFile& image = p.add("game.bin", kOriginal);
        p.add("fix.ppf", patch);
        if (planted) {
            ppf::PatchInfo info;
            ppf::Error e;
            auto& patchFile = *p.files["fix.ppf"];
            ASSERT_TRUE(ppf::scanPatch(patchFile, info, e));
            ppf::RunIdentity run;
            run.patchName = "fix.ppf";
            ASSERT_TRUE(ppf::hashPatch(patchFile, run.patchHash, run.patchSize, e));
            ppf::Journal journal(p, "game.bin");
            ASSERT_TRUE(journal.begin(run, [&](const ppf::RangeSink& range, ppf::Error& planError) {
                return ppf::forEachWriteRange(patchFile, info, ppf::Direction::Apply, range, planError);
            }, e)) << e.message;
        } else {
            interrupt(p, {"game.bin", "fix.ppf"});
        }
        image.bytes() = another;
        const uint64_t writes = image.writes();
        EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 3);
        EXPECT_NE(p.errText.find("differs from the patch's validation block at offset 0x9320 (as the interrupted "
                                 "run can leave it)"),
                  std::string::npos)
            << p.errText;
        EXPECT_EQ(image.writes(), writes);
        EXPECT_EQ(image.bytes(), another);

        // The same command with -f goes on, as it would on any image.
        EXPECT_EQ(p.run({"-f", "game.bin", "fix.ppf"}), 0) << p.errText;
        EXPECT_NE(p.outText.find("the interrupted run is finished"), std::string::npos);
        EXPECT_EQ(p.names(), kJustTheFiles);
    }
}

// The patch becomes unreadable after the journal is written, before the
// first image write: exit 2, and the journal, which served no write, is gone.
TEST(Journal, APatchThatFailsBeforeTheFirstWriteLeavesNoJournal) {
    ApplyPlatform p;
    ppf::MemoryFile& image = p.add("game.bin", kOriginal);
    ppf::MemoryFile& patch = p.add("fix.ppf", selfValidatingPatch());
    bool failed = false;
    p.onChange = [&](uint64_t) {
        // The folder sync after the journal's flush is the last change before the writes.
        if (p.files.count(kJournal) && !p.files[kJournal]->bytes().empty() && !failed) {
            patch.failReads(true);
            failed = true;
        }
    };
    EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 2);
    EXPECT_TRUE(failed);
    EXPECT_NE(p.errText.find("error: patch \"fix.ppf\": reading failed: simulated read error; nothing written"),
              std::string::npos)
        << p.errText;
    EXPECT_EQ(image.writes(), 0u);
    EXPECT_EQ(p.names(), kJustTheFiles);
}

// --- Runs that also recompute CD sector codes (-e, the mend key) ---

namespace {

constexpr size_t kSector = ppf::cd::kSectorSize;

// 20 raw sectors: the validation block at 0x9320 lies in sector 16; sector 3
// has a deliberately wrong EDC, which -e keeps.
const Bytes kRawOriginal = rawMode2Image(20, 3);

size_t firstDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return std::min(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return i;
    return SIZE_MAX;
}

Bytes rawPatch() {
    return PatchBuilder::v3()
        .withUndo()
        .blockFrom(kRawOriginal)
        .recordOver(kRawOriginal, 1 * kSector + 100, bytesOf("one"))
        .recordOver(kRawOriginal, 3 * kSector + 500, bytesOf("protected"))
        .recordOver(kRawOriginal, 5 * kSector - 4, bytesOf("straddles two"))
        .recordOver(kRawOriginal, 0x9320, Bytes(200, 0xAA))
        .recordOver(kRawOriginal, 9 * kSector + 2100, Bytes(8, 0x55))  // into its parity
        .bytes();
}

}  // namespace

TEST(Journal, RunsThatMendSectorCodesAreFinishedByTheNext) {
    const Bytes patch = rawPatch();
    const Bytes mended = uninterrupted(kRawOriginal, patch, {"-e", "game.bin", "fix.ppf"}).image;
    for (size_t n : {1, 4, 5, 9, 16}) ASSERT_TRUE(ppf::cd::isConsistent(mended.data() + n * kSector)) << n;
    ASSERT_FALSE(ppf::cd::isConsistent(mended.data() + 3 * kSector));

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const Bytes& start;
        const Bytes& end;
        bool powerCut;
    };
    const std::vector<Case> cases{
        {"apply", {"-e", "game.bin", "fix.ppf"}, kRawOriginal, mended, false},
        {"apply_power_cut", {"-e", "game.bin", "fix.ppf"}, kRawOriginal, mended, true},
        {"undo", {"-u", "-e", "game.bin", "fix.ppf"}, mended, kRawOriginal, false},
        {"undo_power_cut", {"-u", "-e", "game.bin", "fix.ppf"}, mended, kRawOriginal, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool undo = c.args[0] == "-u";
        const Outcome reference = uninterrupted(c.start, patch, c.args);
        ASSERT_EQ(reference.image, c.end);
        // A stop after the run was over leaves a patched image, and -e on a
        // patched image mends every touched sector that is stale now, the
        // deliberately wrong one included: what running the command twice
        // leaves. (An undo of an image that holds the original again has
        // nothing to do.)
        const Bytes twice = undo ? c.end : uninterrupted(c.end, patch, c.args).image;
        int halfWay = 0;
        for (uint64_t k = 1; k <= reference.changes; ++k) {
            SCOPED_TRACE("stopped at change " + std::to_string(k));
            ApplyPlatform p;
            ppf::MemoryFile& image = p.add("game.bin", c.start);
            p.add("fix.ppf", patch);
            p.stopAt = k;
            p.tornWrites = c.powerCut;
            ASSERT_EQ(p.runUntilStopped(c.args), -1);
            if (c.powerCut) p.powerCut();
            if (!c.powerCut && image.bytes() != c.start && image.bytes() != c.end) ++halfWay;
            const bool over = image.bytes() == c.end && !p.files.count(kJournal);
            p.stopAt = 0;
            p.outText.clear();
            p.errText.clear();
            EXPECT_EQ(p.run(c.args), 0) << p.errText;
            EXPECT_EQ(firstDifference(image.bytes(), over ? twice : c.end), SIZE_MAX)
                << p.outText << p.errText;
            EXPECT_EQ(p.names(), kJustTheFiles);
        }
        if (!c.powerCut) {
            EXPECT_GT(halfWay, 3);
        }
    }
}

// The mend key at the closing pause writes codes in a run of its own; stopped
// part-way, the same command with -e finishes it.
TEST(Journal, TheMendKeyStoppedPartWayIsFinishedWithE) {
    const Bytes patch = rawPatch();
    const std::vector<std::string> args{"game.bin", "fix.ppf"};
    const Bytes mended = uninterrupted(kRawOriginal, patch, {"-e", "game.bin", "fix.ppf"}).image;
    const uint64_t plainChanges = uninterrupted(kRawOriginal, patch, args).changes;
    auto paused = [&](ApplyPlatform& p) {
        p.add("game.bin", kRawOriginal);
        p.add("fix.ppf", patch);
        p.env["APPLYPPF_PAUSE"] = "1";
        p.stdinConsole = true;
        p.keys = "m";
    };
    ApplyPlatform whole;
    paused(whole);
    ASSERT_EQ(whole.run(args), 0) << whole.errText;
    ASSERT_EQ(whole.files["game.bin"]->bytes(), mended);
    ASSERT_GT(whole.changes, plainChanges);

    const Bytes plain = uninterrupted(kRawOriginal, patch, args).image;
    int finished = 0;
    for (uint64_t k = plainChanges + 1; k <= whole.changes; ++k) {
        SCOPED_TRACE("stopped at change " + std::to_string(k));
        ApplyPlatform p;
        paused(p);
        p.stopAt = k;
        ASSERT_EQ(p.runUntilStopped(args), -1);
        const Bytes stopped = p.files["game.bin"]->bytes();
        // Before its journal is on disk the mend has written nothing: the
        // image is as the patch left it, a finished run's image.
        if (stopped == plain) continue;
        if (stopped == mended && !p.files.count(kJournal)) continue;
        ASSERT_EQ(p.files.count(kJournal), 1u);
        p.stopAt = 0;
        p.stdinConsole = false;
        p.errText.clear();
        EXPECT_EQ(p.run({"-e", "game.bin", "fix.ppf"}), 0) << p.errText;
        EXPECT_EQ(firstDifference(p.files["game.bin"]->bytes(), mended), SIZE_MAX) << p.outText << p.errText;
        EXPECT_EQ(p.names(), kJustTheFiles);
        ++finished;
    }
    EXPECT_GT(finished, 0);
}

// A journal that lists more than the records and sector codes (planted, or of
// another tool) makes no write on its word.
TEST(Journal, ListedRangesBeyondSectorCodesAreRefused) {
    const Bytes patch = rawPatch();
    struct Case {
        const char* name;
        ppf::ImageRange extra;
    };
    const std::vector<Case> cases{
        {"user_data", {1 * kSector + 200, 4}},
        {"untouched_sector", {7 * kSector + 2072, 4}},
        {"across_sectors", {2 * kSector - 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyPlatform p;
        ppf::MemoryFile& image = p.add("game.bin", kRawOriginal);
        p.add("fix.ppf", patch);
        ppf::RunIdentity run;
        ppf::Error e;
        {
            std::string why;
            auto file = p.open("fix.ppf", ppf::FileSystem::Access::Read, why);
            ASSERT_TRUE(ppf::hashPatch(*file, run.patchHash, run.patchSize, e));
            ppf::PatchInfo info;
            ASSERT_TRUE(ppf::scanPatch(*file, info, e));
            run.patchName = "fix.ppf";
            ppf::Journal journal(p, "game.bin");
            ASSERT_TRUE(journal.begin(run, [&](const ppf::RangeSink& range, ppf::Error& planError) {
                return ppf::forEachWriteRange(*file, info, ppf::Direction::Apply, range, planError) &&
                       range(c.extra.offset, c.extra.length);
            }, e)) << e.message;
        }
        EXPECT_EQ(p.run({"-e", "game.bin", "fix.ppf"}), 3) << p.outText << p.errText;
        EXPECT_EQ(image.bytes(), kRawOriginal);
        EXPECT_NE(p.errText.find("in the middle of an interrupted run"), std::string::npos) << p.errText;
    }
}
