// CUE sheets as real ones are written: the sheet vcdimager wrote for a Video
// CD (data/vcd.cue), merged and split images, pregaps declared and stored,
// names with blanks, relative paths with either slash, CR LF and a
// byte-order mark; and every refusal with the line it names.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "memory_fs.h"
#include "ppf/cue_sheet.h"

using namespace ppf;
using namespace ppf::cue;

namespace {

// Most tests here are tables of cases: a sheet's text and the sizes of its image files go into a
// file system in memory, readSheet() reads the sheet from there, and the outcome is compared as
// text. For an accepted sheet that text is the whole layout flattened by summary(), for a refused
// one the beginning of the error. The remaining tests check what the tables cannot show, such as
// which files are opened, that an oversized sheet is not read at all, and parsing without a file
// system.
std::string dataFile(const char* name) {
    std::ifstream in(std::string(QM_PPF_TEST_DATA "/") + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One line a file: "path size", then a line a track:
// "  NN MODE sector pregap/postgap [index@sector ...] bytes begin-end".
std::string summary(const Sheet& sheet) {
    // Turning the whole layout into one string lets a single comparison cover every file, track
    // and index, and a failure shows both layouts in full.
    std::ostringstream out;
    for (const SheetFile& file : sheet.files) {
        out << file.path << " " << file.size << "\n";
        for (const Track& t : file.tracks) {
            out << "  " << t.number << " " << modeName(t.mode) << " " << t.sectorSize << " "
                << t.pregap << "/" << t.postgap << " [";
            // Each index brings its own leading blank, so the expected text reads "[ 0@300 1@450
            // ]", and a track without indexes would give "[ ]".
            for (const Index& index : t.indexes) out << " " << index.number << "@" << index.sector;
            out << " ] " << t.byteBegin << "-" << t.byteEnd << "\n";
        }
    }
    return out.str();
}

struct SheetCase {
    const char* what;
    const char* sheetName;
    // A std::string rather than a char pointer, because some texts are put together from parts and
    // one contains a zero byte.
    std::string text;
    std::map<std::string, uint64_t> files;  // path -> size
    std::string expected;                   // summary(), or the error
};

test::MemoryFileSystem fileSystemFor(const SheetCase& c) {
    test::MemoryFileSystem fs;
    fs.add(c.sheetName, c.text);
    // The image contents are plain zeros, since the cases differ only in the sizes of these files.
    for (const auto& file : c.files) fs.add(file.first, std::vector<uint8_t>(file.second, 0));
    return fs;
}

TEST(CueSheet, ReadsSheetsAsTheyAreWritten) {
    // Times count 75 frames a second, so 00:02:00 is 150 sectors. In the first case INDEX 00 at
    // sector 300 puts the start of track 2 at 300 * 2352 = 705600; its pregap is stored in the
    // file and so not counted as a declared one. Declared gaps appear in pregap/postgap and do not
    // move byte offsets: INDEX 01 at sector 10 still starts at 23520. With mixed sizes each track
    // counts its own sectors: 4 * 2048 = 8192, plus 2 * 2336 = 12864, plus 3 * 2352 = 19920.
    const SheetCase cases[] = {
        {"vcdimager's own sheet: one file, two tracks, a stored pregap", "videocd.cue",
         dataFile("vcd.cue"),
         {{"videocd.bin", 749 * 2352}},
         "videocd.bin 1761648\n"
         "  1 MODE2/2352 2352 0/0 [ 1@0 ] 0-705600\n"
         "  2 MODE2/2352 2352 0/0 [ 0@300 1@450 ] 705600-1761648\n"},
        {"split into a file a track, blanks, backslashes, folders", "disc/Game.cue",
         "FILE \"Game (Track 1).bin\" BINARY\n"
         "  TRACK 01 MODE1/2352\n"
         "    INDEX 01 00:00:00\n"
         "FILE \"audio\\Game (Track 2).bin\" BINARY\n"
         "  TRACK 02 AUDIO\n"
         "    INDEX 00 00:00:00\n"
         "    INDEX 01 00:02:00\n",
         {{"disc/Game (Track 1).bin", 10 * 2352}, {"disc/audio/Game (Track 2).bin", 200 * 2352}},
         "disc/Game (Track 1).bin 23520\n"
         "  1 MODE1/2352 2352 0/0 [ 1@0 ] 0-23520\n"
         "disc/audio/Game (Track 2).bin 470400\n"
         "  2 AUDIO 2352 0/0 [ 0@0 1@150 ] 0-470400\n"},
        {"a Windows folder keeps its backslashes", "C:\\games\\x.cue",
         "FILE \"cd/x.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n",
         {{"C:\\games\\cd\\x.bin", 2352}},
         "C:\\games\\cd\\x.bin 2352\n  1 MODE2/2352 2352 0/0 [ 1@0 ] 0-2352\n"},
        {"unquoted name with blanks, lowercase keywords, tabs", "u.cue",
         "file My Game.bin binary\n\ttrack 1 mode2/2352\n\tindex 1 0:00:00\n",
         {{"My Game.bin", 2 * 2352}},
         "My Game.bin 4704\n  1 MODE2/2352 2352 0/0 [ 1@0 ] 0-4704\n"},
        {"declared gaps, CR LF, a byte-order mark, every other command", "g.cue",
         "\xEF\xBB\xBFREM GENRE Game\r\nCATALOG 0000000000000\r\nPERFORMER \"Someone\"\r\n"
         "TITLE \"Demo\"\r\nSONGWRITER \"Someone\"\r\nFILE \"g.bin\" BINARY\r\n"
         "  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n    POSTGAP 00:02:00\r\n"
         "  TRACK 02 AUDIO\r\n    TITLE \"Song\"\r\n    ISRC ABCDE1234567\r\n    FLAGS DCP PRE\r\n"
         "    PREGAP 00:02:00\r\n    INDEX 01 00:00:10\r\n\r\n",
         {{"g.bin", 30 * 2352}},
         "g.bin 70560\n"
         "  1 MODE2/2352 2352 0/150 [ 1@0 ] 0-23520\n"
         "  2 AUDIO 2352 150/0 [ 1@10 ] 23520-70560\n"},
        {"sector sizes mixed in one file", "m.cue",
         "FILE m.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
         "TRACK 02 MODE2/2336\nINDEX 01 00:00:04\nTRACK 03 CDI/2352\nINDEX 01 00:00:06\n",
         {{"m.bin", 4 * 2048 + 2 * 2336 + 3 * 2352}},
         "m.bin 19920\n"
         "  1 MODE1/2048 2048 0/0 [ 1@0 ] 0-8192\n"
         "  2 MODE2/2336 2336 0/0 [ 1@4 ] 8192-12864\n"
         "  3 CDI/2352 2352 0/0 [ 1@6 ] 12864-19920\n"},
        {"a lone CR ends a line too; an empty file's track has no sectors", "r.cue",
         "FILE \"r.bin\" BINARY\rTRACK 01 MODE1/2352\rINDEX 01 00:00:00\r",
         {{"r.bin", 0}},
         "r.bin 0\n  1 MODE1/2352 2352 0/0 [ 1@0 ] 0-0\n"},
    };
    for (const SheetCase& c : cases) {
        // Adds the description of the case to every failure message below, as all the cases share
        // the same checks.
        SCOPED_TRACE(c.what);
        test::MemoryFileSystem fs = fileSystemFor(c);
        Sheet sheet;
        std::string error;
        // A sheet that is refused ends the test here, with the error as the message, because its
        // layout would mean nothing.
        ASSERT_TRUE(readSheet(fs, c.sheetName, sheet, error)) << error;
        EXPECT_EQ(summary(sheet), c.expected);
    }
}

TEST(CueSheet, RefusesWithTheLineAtFault) {
    const std::string head = "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\n";
    // Four sectors, 9408 bytes. A track at sector 5 would start at byte 11760, past this end.
    const std::map<std::string, uint64_t> aBin = {{"a.bin", 4 * 2352}};
    const SheetCase cases[] = {
        {"a missing file", "s.cue", "REM x\nFILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
         {}, "line 2: cannot open \"gone.bin\": no such file"},
        {"a WAVE file", "s.cue", "FILE \"a.wav\" WAVE\n", {},
         "line 1: \"a.wav\" is a WAVE file: only BINARY files hold the disc's sectors"},
        {"an MP3 file", "s.cue", head + "INDEX 01 00:00:00\nFILE b.mp3 MP3\n", aBin,
         "line 4: \"b.mp3\" is a MP3 file"},
        {"a big-endian audio file", "s.cue", "\n\nFILE \"a.bin\" MOTOROLA\n", {},
         "line 3: \"a.bin\" is a MOTOROLA file"},
        {"an AIFF file", "s.cue", "FILE \"a.aif\" aiff\n", {}, "line 1: \"a.aif\" is a AIFF file"},
        {"an unknown file type", "s.cue", "FILE \"a.bin\" ISO\n", {},
         "line 1: unknown file type \"ISO\""},
        {"a size that is not whole sectors", "s.cue",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
         "TRACK 02 AUDIO\nINDEX 01 00:00:02\n",
         {{"a.bin", 2 * 2048 + 2352 + 1000}},
         "line 4: \"a.bin\" holds 3352 bytes for track 02 (AUDIO), not a whole number of "
         "2352-byte sectors"},
        {"a track that starts past the file's end", "s.cue",
         head + "INDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:05\n", aBin,
         "line 4: track 02 starts at byte 11760, past the end of \"a.bin\" (9408 bytes)"},
        {"TRACK before FILE", "s.cue", "TRACK 01 AUDIO\n", {}, "line 1: TRACK before the first FILE"},
        {"INDEX before TRACK", "s.cue", "FILE a.bin BINARY\nINDEX 01 00:00:00\n", {},
         "line 2: INDEX before the first TRACK"},
        {"seconds out of range", "s.cue", head + "INDEX 01 00:60:00\n", aBin,
         "line 3: INDEX needs a number and a time mm:ss:ff"},
        {"frames out of range", "s.cue", head + "INDEX 01 00:00:75\n", aBin,
         "line 3: INDEX needs a number and a time mm:ss:ff"},
        {"a fault after CR LF line ends", "s.cue",
         "FILE a.bin BINARY\r\nTRACK 01 AUDIO\r\n\r\nINDEX 01 00:00:99\r\n", aBin,
         "line 4: INDEX needs a number"},
        {"a time with letters", "s.cue", head + "INDEX 01 0a:00:00\n", aBin,
         "line 3: INDEX needs a number"},
        {"an unknown mode", "s.cue", "FILE a.bin BINARY\nTRACK 01 MODE3/2352\n", {},
         "line 2: unknown track mode \"MODE3/2352\""},
        {"TRACK 00", "s.cue", "FILE a.bin BINARY\nTRACK 00 AUDIO\n", {},
         "line 2: TRACK needs a number from 1 to 99 and a mode"},
        {"track numbers going back", "s.cue",
         head + "INDEX 01 00:00:00\nTRACK 01 AUDIO\n", aBin, "line 4: track 01 follows track 01"},
        {"a track without INDEX 01", "s.cue", head + "INDEX 00 00:00:00\nTRACK 02 AUDIO\n", aBin,
         "line 2: track 01 has no INDEX 01"},
        {"the last track without INDEX 01", "s.cue", head, aBin, "line 2: track 01 has no INDEX 01"},
        {"an index skipped", "s.cue", head + "INDEX 02 00:00:00\n", aBin,
         "line 3: INDEX 02 where INDEX 01 belongs"},
        {"an index going back", "s.cue",
         head + "INDEX 00 00:00:10\nINDEX 01 00:00:05\n", aBin, "line 4: INDEX goes back in the file"},
        {"a FILE without TRACK", "s.cue", "FILE a.bin BINARY\nFILE b.bin BINARY\n", {},
         "line 1: FILE \"a.bin\" has no TRACK"},
        {"PREGAP after INDEX", "s.cue", head + "INDEX 01 00:00:00\nPREGAP 00:02:00\n", aBin,
         "line 4: PREGAP after the track's INDEX"},
        {"POSTGAP before INDEX", "s.cue", head + "POSTGAP 00:02:00\n", aBin,
         "line 3: POSTGAP before the track's INDEX"},
        {"an unclosed quote", "s.cue", "FILE \"a.bin BINARY\n", {},
         "line 1: the file name has no closing quote"},
        {"a FILE without name", "s.cue", "FILE BINARY\n", {}, "line 1: FILE needs a name and a file type"},
        {"a FILE without type", "s.cue", "FILE a.bin\n", {}, "line 1: FILE needs a name and a file type"},
        {"an unknown command", "s.cue", head + "INDEX 01 00:00:00\nFOO bar\n", aBin,
         "line 4: not a CUE sheet command: FOO bar"},
        {"no FILE at all", "s.cue", "REM nothing\n", {}, "line 1: the sheet names no FILE"},
        {"binary data", "s.cue", std::string("FILE a.bin BINARY\nTR\0CK", 24), {},
         "line 2: not a CUE sheet: it holds binary data"},
        {"control characters in a name are shown escaped", "s.cue",
         "FILE \"a\x1B[2J\x7F.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", {},
         "line 1: cannot open \"a\\x1B[2J\\x7F.bin\""},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::MemoryFileSystem fs = fileSystemFor(c);
        Sheet sheet;
        std::string error;
        // EXPECT instead of ASSERT, so one sheet wrongly accepted does not hide the results of the
        // cases after it.
        EXPECT_FALSE(readSheet(fs, c.sheetName, sheet, error));
        // Only the beginning has to match, so a case may leave out the rest of a long message. An
        // error shorter than the expected text still fails.
        EXPECT_EQ(error.compare(0, c.expected.size(), c.expected), 0) << error;
    }
}

TEST(CueSheet, RefusesAFileTooLargeToBeASheetWithoutReadingIt) {
    test::MemoryFileSystem fs;
    // One byte over the limit. The reference is kept to ask the file afterwards how often it was
    // read; 0 shows that the size alone decided.
    MemoryFile& big = fs.add("big.cue", std::vector<uint8_t>(kMaxSheetSize + 1, ' '));
    Sheet sheet;
    std::string error;
    EXPECT_FALSE(readSheet(fs, "big.cue", sheet, error));
    EXPECT_EQ(error, "the sheet is 1048577 bytes, more than a CUE sheet holds (1048576)");
    EXPECT_EQ(big.reads(), 0u);

    // At the limit it is read, and judged by its text.
    fs.add("edge.cue", std::vector<uint8_t>(kMaxSheetSize, ' '));
    // A sheet of exactly the maximum size is accepted for reading, and with nothing but blanks in
    // it the error is now about its content.
    EXPECT_FALSE(readSheet(fs, "edge.cue", sheet, error));
    EXPECT_EQ(error, "line 1: the sheet names no FILE");
}

TEST(CueSheet, OpensTheFilesBesideTheSheetOnly) {
    test::MemoryFileSystem fs;
    fs.add("cd/a.cue",
           "FILE \"one.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
           "FILE \"/abs/two.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    fs.add("cd/one.bin", std::vector<uint8_t>(2352));
    fs.add("/abs/two.bin", std::vector<uint8_t>(2352));
    // A decoy with the same name in the wrong place. Its 4 bytes are not a whole sector, so
    // reading it instead of cd/one.bin would also be refused.
    fs.add("one.bin", std::vector<uint8_t>(4));  // beside the program, not the sheet
    Sheet sheet;
    std::string error;
    ASSERT_TRUE(readSheet(fs, "cd/a.cue", sheet, error)) << error;
    // Shows the order as well as the paths: the sheet first, then its files as listed, each opened
    // once. A relative name is joined to the folder of the sheet, an absolute one is used as it
    // is.
    EXPECT_EQ(fs.opened(), (std::vector<std::string>{"cd/a.cue", "cd/one.bin", "/abs/two.bin"}));
    // The name stays as the sheet writes it, without the folder that was added to open the file.
    EXPECT_EQ(sheet.files[0].name, "one.bin");
}

TEST(CueSheet, ParsesWithoutFiles) {
    Sheet sheet;
    std::string error;
    // parseSheet() gets only text and no file system, so it cannot know how large x.bin is, and
    // the size stays 0 below.
    ASSERT_TRUE(parseSheet("CATALOG 1234567890123\nFILE x.bin BINARY\nTRACK 01 AUDIO\n"
                           "INDEX 01 01:02:03\n",
                           "", sheet, error))
        << error;
    EXPECT_EQ(sheet.catalog, "1234567890123");
    // Minutes, seconds and frames of 01:02:03 become (60 + 2) * 75 + 3 = 4653 sectors.
    EXPECT_EQ(sheet.files.at(0).tracks.at(0).indexes.at(0).sector, (60 + 2) * 75 + 3u);
    EXPECT_EQ(sheet.files[0].size, 0u);
}

}  // namespace
