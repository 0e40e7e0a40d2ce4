// CUE sheets as ApplyPPF's IMAGE, through the whole program on in-memory
// files: the disc the sheet's files make, split or merged, patched as one
// image; refusals of a sheet before anything is written; the journal of a
// run over several files; the sector report's disc positions; and the
// question when track 1's file is given for a patch made for the whole disc.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "apply_platform.h"
#include "patch_builder.h"
#include "ppf/sector.h"

using namespace ppftest;

namespace {

constexpr size_t kSector = 2352;

Bytes joined(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A disc of a data track (24 raw Mode 2 sectors, the validation block at
// 0x9320 inside) and two audio tracks of 3 and 4 sectors.
const std::vector<Bytes> kTracks{rawMode2Image(24, SIZE_MAX, 5), patternImage(3 * kSector, 7),
                                 patternImage(4 * kSector, 9)};
const Bytes kDisc = joined(kTracks);
const uint64_t kTrack2 = 24 * kSector, kTrack3 = 27 * kSector;

// Made for the merged disc: a record in track 1's data, one across the end
// of track 1's file, one near the end of the disc.
Bytes discPatch() {
    return PatchBuilder::v3()
        .withUndo()
        .blockFrom(kDisc)
        .recordOver(kDisc, 2 * kSector + 100, bytesOf("hello"))
        .recordOver(kDisc, kTrack2 - 3, bytesOf("spanning"))
        .recordOver(kDisc, kDisc.size() - 6, bytesOf("last"))
        .bytes();
}

Bytes patchedDisc() {
    Bytes d = kDisc;
    auto put = [&](uint64_t at, const std::string& s) { std::copy(s.begin(), s.end(), d.begin() + at); };
    put(2 * kSector + 100, "hello");
    put(kTrack2 - 3, "spanning");
    put(kDisc.size() - 6, "last");
    return d;
}

struct SheetCase {
    const char* name;
    const char* sheetName;
    std::string text;
    // Each file and the part of the disc it holds: [begin, end).
    std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> files;
};

const std::string kSplitSheet =
    "REM GENRE Demo\n"
    "CATALOG 0000000000000\n"
    "PERFORMER \"Demo Band\"\n"
    "TITLE \"Demo Disc\"\n"
    "FILE \"Game (Track 1).bin\" BINARY\n"
    "  TRACK 01 MODE2/2352\n"
    "    FLAGS DCP\n"
    "    INDEX 01 00:00:00\n"
    "FILE \"Game (Track 2).bin\" BINARY\n"
    "  TRACK 02 AUDIO\n"
    "    ISRC USXXX9900001\n"
    "    SONGWRITER \"Someone\"\n"
    "    PREGAP 00:02:00\n"
    "    INDEX 01 00:00:00\n"
    "FILE \"Game (Track 3).bin\" BINARY\n"
    "  TRACK 03 AUDIO\n"
    "    INDEX 00 00:00:00\n"
    "    INDEX 01 00:00:02\n"
    "    POSTGAP 00:00:10\n";

const std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> kSplitFiles{
    {"Game (Track 1).bin", {0, kTrack2}},
    {"Game (Track 2).bin", {kTrack2, kTrack3}},
    {"Game (Track 3).bin", {kTrack3, kDisc.size()}}};

std::string crlfWithBom(const std::string& text) {
    std::string out = "\xEF\xBB\xBF";
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

const std::vector<SheetCase> kSheets{
    {"split_with_pregaps_declared_and_stored", "Game.cue", kSplitSheet, kSplitFiles},
    {"merged_one_file", "game.CUE",
     "FILE game.bin BINARY\n"
     "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
     "  TRACK 02 AUDIO\n    INDEX 00 00:00:24\n    INDEX 01 00:00:25\n"
     "  TRACK 03 AUDIO\n    INDEX 01 00:00:27\n",
     {{"game.bin", {0, kDisc.size()}}}},
    {"relative_paths_either_slash_unquoted_blanks", "sheets/Game.cue",
     "FILE ../bins\\Track 1.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
     "FILE \"tracks/Track 2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
     "FILE tracks\\Track 3.bin BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n",
     {{"sheets/../bins/Track 1.bin", {0, kTrack2}},
      {"sheets/tracks/Track 2.bin", {kTrack2, kTrack3}},
      {"sheets/tracks/Track 3.bin", {kTrack3, kDisc.size()}}}},
    {"crlf_bom_lower_case_keywords", "Game.cue",
     crlfWithBom("file \"Game (Track 1).bin\" binary\n  track 01 mode2/2352\n    index 01 00:00:00\n"
                 "file \"Game (Track 2).bin\" binary\n  track 02 audio\n    index 01 00:00:00\n"
                 "file \"Game (Track 3).bin\" binary\n  track 03 audio\n    index 01 00:00:00\n"),
     kSplitFiles},
};

void addSheet(MemoryPlatform& p, const SheetCase& c, const Bytes& disc) {
    p.add(c.sheetName, bytesOf(c.text));
    for (const auto& f : c.files)
        p.add(f.first, Bytes(disc.begin() + f.second.first, disc.begin() + f.second.second));
}

// The disc as the sheet's files hold it now.
Bytes discOf(MemoryPlatform& p, const SheetCase& c) {
    Bytes out;
    for (const auto& f : c.files) {
        const Bytes& b = p.files.at(f.first)->bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

Bytes dataFile(const char* name) {
    std::ifstream in(std::string(QM_PPF_TEST_DATA "/") + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A patch made for the merged disc applies, undoes, checks and mends through
// every sheet of the same disc, each file getting its share of the records.
TEST(Sheets, ThePatchOfTheMergedDiscWorksThroughEverySheet) {
    for (const SheetCase& c : kSheets) {
        SCOPED_TRACE(c.name);
        ApplyPlatform p;
        addSheet(p, c, kDisc);
        p.add("fix.ppf", discPatch());
        const auto before = p.names();
        EXPECT_EQ(p.run({"-c", c.sheetName, "fix.ppf"}), 0) << p.errText;
        EXPECT_NE(p.outText.find("Validation: passed."), std::string::npos);
        EXPECT_EQ(discOf(p, c), kDisc);

        EXPECT_EQ(p.run({c.sheetName, "fix.ppf"}), 0) << p.errText;
        EXPECT_EQ(discOf(p, c), patchedDisc());
        EXPECT_EQ(p.names(), before);  // no journal left, no file grown or made

        EXPECT_EQ(p.run({c.sheetName, "fix.ppf"}), 0) << p.errText;
        EXPECT_NE(p.outText.find("already holds this patch"), std::string::npos);

        EXPECT_EQ(p.run({"-u", c.sheetName, "fix.ppf"}), 0) << p.errText;
        EXPECT_EQ(discOf(p, c), kDisc);
        EXPECT_EQ(p.names(), before);
    }
}

// -e through a sheet: a record in track 1's data and one across the end of
// its file into track 2 leave no stale sector, and undo -e gives the disc
// back.
TEST(Sheets, MendingWorksAcrossTheFiles) {
    const SheetCase& c = kSheets[0];
    const Bytes patch = PatchBuilder::v3()
                            .withUndo()
                            .recordOver(kDisc, 2 * kSector + 500, Bytes(20, 0x5A))
                            .recordOver(kDisc, kTrack2 - 100, Bytes(200, 0xA5))
                            .bytes();
    ApplyPlatform p;
    addSheet(p, c, kDisc);
    p.add("fix.ppf", patch);
    EXPECT_EQ(p.run({"-e", c.sheetName, "fix.ppf"}), 0) << p.errText;
    EXPECT_NE(p.outText.find("touches 2 data sectors; 2 mended"), std::string::npos) << p.outText;
    EXPECT_EQ(p.run({"-s", c.sheetName}), 0) << p.outText;
    EXPECT_NE(p.outText.find("All 24 data sectors have matching EDC/ECC codes."),
              std::string::npos);
    const Bytes track2 = p.files.at("Game (Track 2).bin")->bytes();
    EXPECT_EQ(Bytes(track2.begin(), track2.begin() + 100), Bytes(100, 0xA5));
    EXPECT_EQ(p.run({"-u", "-e", c.sheetName, "fix.ppf"}), 0) << p.errText;
    EXPECT_EQ(discOf(p, c), kDisc);
}

TEST(Sheets, ARefusedSheetNamesItsLineAndNothingIsWritten) {
    struct Case {
        const char* name;
        std::string text;
        const char* line;
    };
    const std::string track1 = "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                               "    INDEX 01 00:00:00\n";
    const std::vector<Case> cases{
        {"missing_file", track1 + "FILE \"missing.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
         "line 4: "},
        {"wave", track1 + "FILE \"Track 2.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n",
         "line 4: "},
        {"mp3", "REM one\n" + track1 + "FILE \"t.mp3\" MP3\n", "line 5: "},
        {"motorola", "FILE \"Game (Track 1).bin\" MOTOROLA\n  TRACK 01 AUDIO\n", "line 1: "},
        {"track_not_whole_sectors",
         track1 + "FILE \"odd.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n", "line 5: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyPlatform p;
        p.add("Game.cue", bytesOf(c.text));
        p.add("Game (Track 1).bin", kTracks[0]);
        p.add("odd.bin", Bytes(kSector + 100, 0));
        p.add("fix.ppf", discPatch());
        const auto before = p.names();
        for (const char* mode : {"", "-c", "-s", "-u"}) {
            std::vector<std::string> args{"Game.cue", "fix.ppf"};
            if (*mode) args.insert(args.begin(), mode);
            if (std::string(mode) == "-s") args.pop_back();
            p.errText.clear();
            EXPECT_EQ(p.run(args), 2) << mode;
            EXPECT_NE(p.errText.find("error: image \"Game.cue\": CUE sheet refused: " +
                                     std::string(c.line)),
                      std::string::npos)
                << mode << p.errText;
        }
        EXPECT_EQ(p.names(), before);
        EXPECT_EQ(p.files.at("Game (Track 1).bin")->bytes(), kTracks[0]);
        EXPECT_EQ(p.files.at("Game (Track 1).bin")->writes(), 0u);
    }
}

// -f lets a record past the disc's end grow the sheet's last file alone.
TEST(Sheets, ForceGrowsTheLastFile) {
    const SheetCase& c = kSheets[0];
    ApplyPlatform p;
    addSheet(p, c, kDisc);
    p.add("fix.ppf", PatchBuilder::v3().record(kDisc.size() + 10, "beyond").bytes());
    EXPECT_EQ(p.run({"Game.cue", "fix.ppf"}), 3);
    EXPECT_EQ(discOf(p, c), kDisc);
    EXPECT_EQ(p.run({"-f", "Game.cue", "fix.ppf"}), 0) << p.errText;
    EXPECT_EQ(p.files.at("Game (Track 1).bin")->bytes(), kTracks[0]);
    EXPECT_EQ(p.files.at("Game (Track 2).bin")->bytes(), kTracks[1]);
    Bytes last = kTracks[2];
    last.resize(last.size() + 10, 0);
    const Bytes text = bytesOf("beyond");
    last.insert(last.end(), text.begin(), text.end());
    EXPECT_EQ(p.files.at("Game (Track 3).bin")->bytes(), last);
}

// The journal of a run over the sheet's files lies beside the sheet; a run
// stopped at any change (a torn write, a power cut after it) is finished by
// the next.
TEST(Sheets, AStoppedRunOverSeveralFilesIsFinished) {
    const SheetCase& c = kSheets[0];
    for (bool undo : {false, true}) {
        for (bool powerCut : {false, true}) {
            const Bytes start = undo ? patchedDisc() : kDisc;
            const Bytes end = undo ? kDisc : patchedDisc();
            std::vector<std::string> args{"Game.cue", "fix.ppf"};
            if (undo) args.insert(args.begin(), "-u");
            ApplyPlatform reference;
            addSheet(reference, c, start);
            reference.add("fix.ppf", discPatch());
            ASSERT_EQ(reference.run(args), 0) << reference.errText;
            ASSERT_EQ(discOf(reference, c), end);
            bool journalSeen = false;
            for (uint64_t k = 1; k <= reference.changes; ++k) {
                SCOPED_TRACE(std::string(undo ? "undo" : "apply") + (powerCut ? ", power cut" : "") +
                             ", stopped at change " + std::to_string(k));
                ApplyPlatform p;
                addSheet(p, c, start);
                p.add("fix.ppf", discPatch());
                const auto names = p.names();
                p.stopAt = k;
                p.tornWrites = true;
                ASSERT_EQ(p.runUntilStopped(args), -1);
                if (powerCut) p.powerCut();
                journalSeen |= p.files.count("Game.cue.applyppf-journal") == 1;
                p.stopAt = 0;
                EXPECT_EQ(p.run(args), 0) << p.errText;
                EXPECT_EQ(discOf(p, c), end);
                EXPECT_EQ(p.names(), names);
            }
            EXPECT_TRUE(journalSeen);
        }
    }
}

// -s names a stale sector by the disc's sector and address, counting the
// pregap the sheet declares, and by its track.
TEST(Sheets, TheScanGivesDiscPositionsAndTracks) {
    ApplyPlatform p;
    p.add("d.cue", bytesOf("FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                           "FILE \"b.bin\" BINARY\n  TRACK 02 MODE2/2352\n    PREGAP 00:02:00\n"
                           "    INDEX 01 00:00:00\n"));
    p.add("a.bin", rawMode2Image(6, SIZE_MAX, 5));
    p.add("b.bin", rawMode2Image(6, 3, 8));
    EXPECT_EQ(p.run({"-s", "d.cue"}), 3);
    // Image sector 9: 6 sectors of track 1, 150 of pregap, then 3.
    EXPECT_NE(p.outText.find("1 of 12 data sectors has stale EDC/ECC codes:\n"
                             "  sector 159 (00:04:09), track 2\n"),
              std::string::npos)
        << p.outText;
}

// The sheet vcdimager wrote for its Video CD: track 2 starts at 00:06:00 of
// the file, after a stored pregap; a stale sector there is reported in it.
TEST(Sheets, TheScanThroughAVideoCdSheetOfAnIndependentTool) {
    const Bytes head = dataFile("vcd_us_head.bin");
    ASSERT_EQ(head.size(), 20 * kSector);
    ApplyPlatform p;
    p.add("vcd.cue", dataFile("vcd.cue"));
    p.add("videocd.bin", joined({head, rawMode2Image(580, 440, 4)}));
    EXPECT_EQ(p.run({"-s", "vcd.cue"}), 3);
    EXPECT_NE(p.outText.find("  sector 460 (00:08:10), track 2\n"), std::string::npos)
        << p.outText;
    EXPECT_EQ(p.outText.find(", track 1\n"), std::string::npos) << p.outText;
}

// An image that fails the block check: sheets of the folder are candidates.
TEST(Sheets, TheFittingImageHintNamesASheet) {
    ApplyPlatform p;
    addSheet(p, kSheets[0], kDisc);
    p.add("other.bin", patternImage(kDisc.size(), 1));
    p.add("fix.ppf", discPatch());
    EXPECT_EQ(p.run({"other.bin", "fix.ppf"}), 3);
    // (Track 1's file holds the block too: this patch checks no size.)
    EXPECT_NE(p.errText.find("hint: \"Game (Track 1).bin\", \"Game.cue\" pass this check"),
              std::string::npos)
        << p.errText;
}

// Track 1's file given for a patch made for the merged disc (what the wizard
// passes): a console is asked whether to patch through the sheet, and an
// unattended run is told how.
TEST(Sheets, TrackOneOfASheetIsOfferedTheSheet) {
    const std::string question =
        "The patch was made for the whole disc as one file; \"Game (Track 1).bin\" is track 1 "
        "of \"Game.cue\". Patch the disc through \"Game.cue\" instead? (y/n) ";
    struct Case {
        const char* name;
        bool console;
        const char* keys;
        int status;
        bool patched;
        std::string message;
    };
    const std::vector<Case> cases{
        {"yes", true, "y", 0, true, question + "y\n"},
        {"no", true, "n", 3, false, question + "n\nNothing written.\n"},
        {"unattended", false, "", 3, false,
         "hint: The patch was made for the whole disc as one file; \"Game (Track 1).bin\" is "
         "track 1 of \"Game.cue\". To patch the disc: ApplyPPF \"Game.cue\" \"fix.ppf\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyPlatform p;
        addSheet(p, kSheets[0], kDisc);
        p.add("fix.ppf", discPatch());
        p.stdinConsole = c.console;
        p.keys = c.keys;
        EXPECT_EQ(p.run({"Game (Track 1).bin", "fix.ppf"}), c.status) << p.errText;
        EXPECT_NE(p.errText.find(c.message), std::string::npos) << p.errText;
        EXPECT_EQ(discOf(p, kSheets[0]), c.patched ? patchedDisc() : kDisc);
        if (c.patched) {
            EXPECT_NE(p.outText.find("Done: image \"Game.cue\" patched"), std::string::npos);
            EXPECT_EQ(p.outText.find("Patch \"fix.ppf\""), p.outText.rfind("Patch \"fix.ppf\""))
                << p.outText;
        }
    }
    // A sheet whose disc does not pass the patch's check is not offered.
    ApplyPlatform p;
    addSheet(p, kSheets[0], kDisc);
    p.files.at("Game (Track 3).bin")->bytes().resize(kSector);
    p.add("fix.ppf", discPatch());
    EXPECT_EQ(p.run({"Game (Track 1).bin", "fix.ppf"}), 3);
    EXPECT_EQ(p.errText.find("track 1 of"), std::string::npos) << p.errText;
}
