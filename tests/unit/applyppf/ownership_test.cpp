// Whose the journal is and who may write the image, through the whole program
// on in-memory files: what lies at the journal's name and is not this image's
// journal is left alone, a run that another holds the image's lock against
// writes nothing, a journal is found through any name of the image, records
// past what the file system holds stop the run before its first write, and
// names from files or the command line cannot drive the terminal.
#include <gtest/gtest.h>

#include <functional>

#include "apply_platform.h"
#include "patch_builder.h"
#include "ppf/journal.h"
#include "ppf/sector.h"

using namespace ppftest;

namespace {

const Bytes kOriginal = patternImage(0x9800, 7);
const std::string kJournal = "game.bin.applyppf-journal";

Bytes patchWriting(const std::string& text) {
    return PatchBuilder::v3()
        .withUndo()
        .blockFrom(kOriginal)
        .recordOver(kOriginal, 0x40, bytesOf(text))
        .recordOver(kOriginal, 0x5000, bytesOf(text))
        .bytes();
}

Bytes appliedWith(const Bytes& patch, const std::string& image = "game.bin") {
    ApplyPlatform p;
    p.add(image, kOriginal);
    p.add("fix.ppf", patch);
    EXPECT_EQ(p.run({image, "fix.ppf"}), 0) << p.errText;
    return p.files[image]->bytes();
}

// Stops `args` after its first image write: the journal is on disk, the
// image half-written.
void stopHalfWay(ApplyPlatform& p, const std::vector<std::string>& args, const std::string& image) {
    const uint64_t before = p.files[p.storedName(image)]->writes();
    p.onChange = [&](uint64_t) {
        if (p.files[p.storedName(image)]->writes() > before) p.stopAt = p.changes + 1;
    };
    ASSERT_EQ(p.runUntilStopped(args), -1);
    p.onChange = nullptr;
    p.stopAt = 0;
}

}  // namespace

// Whatever lies at the journal's name and is not a journal of this image
// stays as it is: exit 3 naming it, nothing written, nothing removed.
TEST(Ownership, WhatIsNotThisImagesJournalIsLeftAlone) {
    const Bytes patch = patchWriting("new bytes");
    Bytes huge(1 << 20, 0);
    std::copy_n("PPFRUNJ2", 8, huge.begin());
    struct Case {
        const char* name;
        std::function<void(ApplyPlatform&)> plant;
        const char* what;
    };
    const std::vector<Case> cases{
        {"the_patch", [](ApplyPlatform& p) { p.link("fix.ppf", kJournal); }, "it is the patch itself"},
        {"the_image", [](ApplyPlatform& p) { p.link("game.bin", kJournal); }, "it is the image itself"},
        {"no_regular_file", [](ApplyPlatform& p) { p.others.insert(kJournal); }, "not a regular file"},
        {"dangling_link", [](ApplyPlatform& p) { p.symlinks[kJournal] = "nowhere"; }, "not a regular file"},
        {"notes", [](ApplyPlatform& p) { p.add(kJournal, bytesOf("my notes on this game")); }, "it is not a journal"},
        {"oversized", [&](ApplyPlatform& p) { p.add(kJournal, huge); }, "larger than any journal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyPlatform p;
        ppf::MemoryFile& image = p.add("game.bin", kOriginal);
        p.add("fix.ppf", patch);
        c.plant(p);
        const auto names = p.names();
        const Bytes planted = p.files.count(kJournal) ? p.files[kJournal]->bytes() : Bytes{};
        for (const char* flag : {"", "-f", "-c"}) {
            std::vector<std::string> args{"game.bin", "fix.ppf"};
            if (*flag) args.insert(args.begin(), flag);
            p.errText.clear();
            EXPECT_EQ(p.run(args), 3) << flag << p.outText << p.errText;
            EXPECT_NE(p.errText.find("\"" + kJournal + "\""), std::string::npos) << p.errText;
            EXPECT_NE(p.errText.find(c.what), std::string::npos) << p.errText;
            EXPECT_EQ(image.writes(), 0u);
            EXPECT_EQ(p.names(), names);
            if (p.files.count(kJournal)) {
                EXPECT_EQ(p.files[kJournal]->bytes(), planted);
            }
        }
        // A file larger than any journal of the patch is not read through.
        EXPECT_LT(p.bytesRead[kJournal], 4096u);
    }
}

// While another run holds the image (through any of its names), a run that
// would write it exits 3 at once and touches nothing, not even a torn
// journal; -c says that a run is in progress and checks.
TEST(Ownership, AnotherRunHoldingTheImageKeepsThisOneOut) {
    const Bytes patch = patchWriting("new bytes");
    for (const char* through : {"game.bin", "link.bin"}) {
        SCOPED_TRACE(through);
        ApplyPlatform p;
        ppf::MemoryFile& image = p.add("game.bin", kOriginal);
        p.link("game.bin", "link.bin");
        p.add("fix.ppf", patch);
        p.add(kJournal, bytesOf("PPFRUN"));  // torn, while its writer still runs
        std::string why;
        auto other = p.open("game.bin", ppf::FileSystem::Access::ReadWrite, why);
        bool busy = false;
        auto held = p.lock(*other, "game.bin", true, busy, why);
        ASSERT_NE(held, nullptr);
        for (const char* flag : {"", "-u", "-f"}) {
            std::vector<std::string> args{through, "fix.ppf"};
            if (*flag) args.insert(args.begin(), flag);
            p.errText.clear();
            EXPECT_EQ(p.run(args), 3) << flag;
            EXPECT_NE(p.errText.find("another run is working on image"), std::string::npos) << p.errText;
            EXPECT_EQ(image.writes(), 0u);
            EXPECT_EQ(p.files[kJournal]->bytes(), bytesOf("PPFRUN"));
        }
        p.outText.clear();
        EXPECT_EQ(p.run({"-c", through, "fix.ppf"}), 0) << p.errText;
        EXPECT_NE(p.outText.find("another run is writing image"), std::string::npos) << p.outText;
        held.reset();
        EXPECT_EQ(p.run({through, "fix.ppf"}), 0) << p.errText;
        EXPECT_EQ(image.bytes(), appliedWith(patch));
        EXPECT_EQ(p.locks[&image], 0);  // given up at the end
    }
}

// A run stopped through one name of the image is found through another: a
// symbolic link, or a hard link in the same folder. Another patch is refused
// through either name, and the same patch finishes the run.
TEST(Ownership, TheJournalIsFoundThroughEveryNameOfTheImage) {
    const Bytes first = patchWriting("first patch"), second = patchWriting("2nd! patch!");
    struct Case {
        const char* name;
        std::function<void(ApplyPlatform&)> link;
    };
    const std::vector<Case> cases{
        {"symbolic_link", [](ApplyPlatform& p) { p.symlinks["link.bin"] = "game.bin"; }},
        {"hard_link", [](ApplyPlatform& p) { p.link("game.bin", "link.bin"); }},
    };
    for (const Case& c : cases) {
        for (bool stoppedThroughLink : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (stoppedThroughLink ? ", stopped through the link" : ""));
            const std::string stopped = stoppedThroughLink ? "link.bin" : "game.bin";
            const std::string other = stoppedThroughLink ? "game.bin" : "link.bin";
            ApplyPlatform p;
            ppf::MemoryFile& image = p.add("game.bin", kOriginal);
            c.link(p);
            p.add("fix.ppf", first);
            p.add("second.ppf", second);
            stopHalfWay(p, {stopped, "fix.ppf"}, stopped);
            ASSERT_NE(image.bytes(), kOriginal);
            const auto names = p.names();
            EXPECT_EQ(p.run({other, "second.ppf"}), 3) << p.outText << p.errText;
            EXPECT_NE(p.errText.find("in the middle of an interrupted run"), std::string::npos) << p.errText;
            EXPECT_EQ(p.names(), names);
            EXPECT_EQ(p.run({other, "fix.ppf"}), 0) << p.errText;
            EXPECT_NE(p.outText.find("the interrupted run is finished"), std::string::npos) << p.outText;
            EXPECT_EQ(image.bytes(), appliedWith(first));
            EXPECT_EQ(p.names().size(), names.size() - 1);  // the journal went
        }
    }
}

// A record past what the file system can hold, with -f: the image is grown
// before the first write, so the failure comes first and leaves the image as
// it was, with no journal; an undo with -f is as safe.
TEST(Ownership, ARecordPastTheFileSystemsLimitWritesNothing) {
    const Bytes patch = PatchBuilder::v3()
                            .withUndo()
                            .record(0x100, bytesOf("inside"), Bytes(6, 0x11))
                            .record(0x80000, bytesOf("far past the end"), Bytes(16, 0))
                            .bytes();
    struct Case {
        const char* name;
        bool undo;
        uint64_t sizeLimit, freeSpace;
        const char* why;
    };
    const std::vector<Case> cases{
        {"file_too_large", false, 0x40000, UINT64_MAX, "File too large"},
        {"disk_full", false, UINT64_MAX, 10, "No space left on device"},
        {"undo_file_too_large", true, 0x40000, UINT64_MAX, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyPlatform p;
        ppf::MemoryFile& image = p.add("game.bin", kOriginal);
        p.add("fix.ppf", patch);
        p.sizeLimit = c.sizeLimit;
        p.freeSpace = c.freeSpace;
        std::vector<std::string> args{"-f", "game.bin", "fix.ppf"};
        if (c.undo) args.insert(args.begin(), "-u");
        const int status = p.run(args);
        EXPECT_EQ(image.bytes(), kOriginal);
        EXPECT_EQ(image.writes(), 0u);
        EXPECT_EQ(p.names(), (std::set<std::string>{"game.bin", "fix.ppf"}));
        if (c.why) {
            EXPECT_EQ(status, 4) << p.errText;
            EXPECT_NE(p.errText.find(std::string(c.why) + "; nothing written, the image is as it was"),
                      std::string::npos)
                << p.errText;
        } else {
            EXPECT_EQ(status, 3) << p.errText;  // the image does not hold the patch
        }
    }
    // With room enough the same run grows the image and writes the record.
    ApplyPlatform p;
    ppf::MemoryFile& image = p.add("game.bin", kOriginal);
    p.add("fix.ppf", patch);
    p.freeSpace = 16;
    EXPECT_EQ(p.run({"-f", "game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_EQ(image.bytes().size(), 0x80000u + 16);
    EXPECT_EQ(p.freeSpace, 0u);
}

// While the image is being written, a stop prints the line that says how to
// finish; before the journal and after the run, nothing is set to print.
TEST(Ownership, TheStopLineIsSetOnlyWhileTheJournalIsOnDisk) {
    ApplyPlatform p;
    ppf::MemoryFile& image = p.add("game.bin", kOriginal);
    p.add("fix.ppf", patchWriting("new bytes"));
    std::vector<std::pair<bool, std::string>> seen;  // journal there, stop line
    p.onChange = [&](uint64_t) { seen.emplace_back(p.files.count(kJournal) > 0, p.stopLine); };
    ASSERT_EQ(p.run({"game.bin", "fix.ppf"}), 0) << p.errText;
    EXPECT_TRUE(p.stopLine.empty());
    size_t set = 0;
    for (const auto& [journal, line] : seen) {
        if (!journal) {
            EXPECT_TRUE(line.empty());
        }
        if (line.empty()) continue;
        ++set;
        EXPECT_EQ(line, "Stopped part-way: running the same command again finishes the run.\n");
    }
    // Set through the image's writes and flush at least.
    EXPECT_GE(set, 3u);
    EXPECT_GT(image.writes(), 0u);
}

// Names from the command line and from a journal, and the patch's
// description, go out with control characters shown as \xNN.
TEST(Ownership, NamesAndTextFromFilesCannotDriveTheTerminal) {
    const Bytes patch = PatchBuilder::v3()
                            .withUndo()
                            .blockFrom(kOriginal)
                            .description("evil\x1b[2Jtext")
                            .recordOver(kOriginal, 0x40, bytesOf("new"))
                            .bytes();
    const std::string image = "game\x1b]0;title\x07.bin";
    ApplyPlatform p;
    p.add(image, kOriginal);
    p.add("fix.ppf", patch);
    p.add("other.ppf", patchWriting("other"));
    {
        ppf::RunIdentity run;
        run.patchName = "fix\x1b[31m\r.ppf";
        ppf::Error e;
        std::string why;
        auto file = p.open("other.ppf", ppf::FileSystem::Access::Read, why);
        ASSERT_TRUE(ppf::hashPatch(*file, run.patchHash, run.patchSize, e));
        ppf::Journal journal(p, image);
        ASSERT_TRUE(journal.begin(run, [](const ppf::RangeSink& range, ppf::Error&) { return range(0x40, 5); }, e));
    }
    EXPECT_EQ(p.run({image, "fix.ppf"}), 3);
    const std::string all = p.outText + p.errText;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find('\r'), std::string::npos) << all;
    EXPECT_EQ(all.find('\x07'), std::string::npos) << all;
    EXPECT_NE(all.find("\"game\\x1B]0;title\\x07.bin\""), std::string::npos) << all;
    EXPECT_NE(all.find("\"fix\\x1B[31m\\x0D.ppf\""), std::string::npos) << all;
}

namespace {

constexpr size_t kSector = ppf::cd::kSectorSize;
// 20 raw sectors; sector 3 has a deliberately wrong EDC.
const Bytes kRaw = rawMode2Image(20, 3);

// Plants the journal of a -e run of `patch` that lists, after the records,
// the code ranges of `sectors`.
void plantMendJournal(ApplyPlatform& p, const std::vector<uint64_t>& sectors) {
    std::string why;
    auto file = p.open("fix.ppf", ppf::FileSystem::Access::Read, why);
    ppf::RunIdentity run;
    run.patchName = "fix.ppf";
    run.options = ppf::kRunMendsCodes;
    ppf::Error e;
    ppf::PatchInfo info;
    ASSERT_TRUE(ppf::hashPatch(*file, run.patchHash, run.patchSize, e));
    ASSERT_TRUE(ppf::scanPatch(*file, info, e));
    ppf::Journal journal(p, "game.bin");
    ASSERT_TRUE(journal.begin(run, [&](const ppf::RangeSink& range, ppf::Error& planError) {
        if (!ppf::forEachWriteRange(*file, info, ppf::Direction::Apply, range, planError)) return false;
        for (uint64_t n : sectors) {
            ppf::cd::Range r[2];
            const size_t count = ppf::cd::codeRanges(ppf::cd::classify(kRaw.data() + n * kSector), r);
            for (size_t i = 0; i < count; ++i)
                if (!range(n * kSector + r[i].begin, r[i].end - r[i].begin)) return false;
        }
        return true;
    }, e)) << e.message;
}

Bytes sectorOf(const Bytes& image, uint64_t n) {
    return Bytes(image.begin() + static_cast<long>(n * kSector), image.begin() + static_cast<long>((n + 1) * kSector));
}

}  // namespace

// A planted journal that lists the codes of a sector which did not match
// before (the patch's undo data shows it) mends nothing there: the sector
// keeps its codes, and apply -e then undo -e still gives the original.
// Without undo data no listed sector can be checked: all keep their codes,
// and the message says that -e mends them.
TEST(Ownership, AJournalMendsOnlySectorsTheImageShowsMatched) {
    for (bool undoData : {true, false}) {
        SCOPED_TRACE(undoData ? "with undo data" : "without undo data");
        PatchBuilder b = PatchBuilder::v3();
        if (undoData) b.withUndo();
        const Bytes patch = b.recordOver(kRaw, 1 * kSector + 100, bytesOf("one"))
                                .recordOver(kRaw, 3 * kSector + 500, bytesOf("protected"))
                                .bytes();
        ApplyPlatform plainRun;
        plainRun.add("game.bin", kRaw);
        plainRun.add("fix.ppf", patch);
        ASSERT_EQ(plainRun.run({"game.bin", "fix.ppf"}), 0);
        const Bytes plain = plainRun.files["game.bin"]->bytes();
        ApplyPlatform mendRun;
        mendRun.add("game.bin", kRaw);
        mendRun.add("fix.ppf", patch);
        ASSERT_EQ(mendRun.run({"-e", "game.bin", "fix.ppf"}), 0);
        const Bytes mended = mendRun.files["game.bin"]->bytes();
        ASSERT_NE(sectorOf(plain, 1), sectorOf(mended, 1));

        ApplyPlatform p;
        ppf::MemoryFile& image = p.add("game.bin", kRaw);
        p.add("fix.ppf", patch);
        plantMendJournal(p, {1, 3});
        EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), 0) << p.errText;
        EXPECT_NE(p.outText.find("Finishing an interrupted run"), std::string::npos) << p.outText;
        EXPECT_EQ(sectorOf(image.bytes(), 3), sectorOf(plain, 3));  // never recomputed
        EXPECT_FALSE(ppf::cd::isConsistent(image.bytes().data() + 3 * kSector));
        if (undoData) {
            EXPECT_EQ(sectorOf(image.bytes(), 1), sectorOf(mended, 1));
            EXPECT_NE(p.outText.find("1 sector it listed did not match before it and keeps its codes"),
                      std::string::npos)
                << p.outText;
            EXPECT_EQ(p.run({"-u", "-e", "game.bin", "fix.ppf"}), 0) << p.errText;
            EXPECT_EQ(image.bytes(), kRaw);
        } else {
            EXPECT_EQ(sectorOf(image.bytes(), 1), sectorOf(plain, 1));
            EXPECT_NE(p.outText.find("2 sectors it listed could not be checked"), std::string::npos) << p.outText;
            EXPECT_NE(p.outText.find("ApplyPPF -e \"game.bin\" \"fix.ppf\" mends them"), std::string::npos)
                << p.outText;
        }
    }
}
