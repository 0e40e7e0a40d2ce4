// What the tool says the image is, on images that independent tools made
// (tests/unit/ppf/data: chdman, genisoimage, vcdimager, zip, ffmpeg): where
// it fails validation or a record lies past its end, -s and -e on images
// without raw sectors, -i's "made for" line, and -s's checksums.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "apply_platform.h"
#include "patch_builder.h"
#include "rhash.h"
#include "ppf/sector.h"
#include "ppfcli/system_digests.h"

using namespace ppftest;

namespace {

// Runs the whole program on in-memory files and checks its exit status and the words it prints.
// Helpers derive images from the fixture files, and build patches whose validation block is copied
// from one of those images, so that image and patch match or clash in a known way. A table of
// cases drives the parameterised test of the notes on stderr. The plain tests after it cover runs
// that add no note, the disc named by -i, and the notes -s and -e print on stdout. The last one
// compares the printed checksums with those of the rhash program, and is skipped where that is not
// installed.
constexpr size_t kSector = ppf::cd::kSectorSize;
// As make_fixtures.sh printed it when the Video CD images were made.
const std::string kCreated = "2026-12-20 16:27";

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened gives empty Bytes, with no failure reported here.
Bytes dataFile(const std::string& name) {
    std::ifstream in(std::string(QM_PPF_TEST_DATA "/") + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes vcdUs() { return dataFile("vcd_us_head.bin"); }

// The same disc as an ISO of 2048-byte sectors: each Form 1 sector's user data.
Bytes isoOf(const Bytes& raw) {
    Bytes iso;
    // The 24 bytes skipped are sync, header and subheader (12 + 4 + 8). The volume descriptor in
    // sector 16 thus moves from 16 * 2352 + 24 = 0x9318 to 16 * 2048 = 0x8000. A partial sector at
    // the end is dropped.
    for (size_t at = 0; at + kSector <= raw.size(); at += kSector)
        iso.insert(iso.end(), raw.begin() + static_cast<long>(at + 24),
                   raw.begin() + static_cast<long>(at + 24 + 2048));
    return iso;
}

// Two sectors of sound before the data track.
Bytes withPregap() {
    // 2 * 2352 = 4704 bytes in front move the volume descriptor from 0x9318 to 0xA578; the pregap
    // case expects both 4704 and 0xA578 in its note.
    Bytes image = slice(dataFile("audio.bin"), 0, 2 * kSector);
    const Bytes data = vcdUs();
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// The Video CD image with data where an ISO of it holds its block (sector
// 18, 800 bytes into its user data); the fixture has zeros there.
Bytes vcdWithDataInSector18() {
    // An ISO patch's block at 0x9320 (37664 = 18 * 2048 + 800) covers bytes 800 to 1823 of this
    // sector's user data. In the raw image those bytes start at 18 * 2352 + 24 + 800 = 43160.
    Bytes b = vcdUs();
    const Bytes data = patternImage(2048, 7);
    std::copy(data.begin(), data.end(), b.begin() + 18 * kSector + 24);
    // The sector's codes are computed from the user data just replaced, so they must be renewed
    // for the sector to stay consistent.
    ppf::cd::recompute(b.data() + 18 * kSector);
    return b;
}

// The block at 0x9320 starts 8 bytes into the volume descriptor of a raw image (0x9318), which is
// how the patch can name the volume it was made for.
Bytes forRaw() { return PatchBuilder::v3().blockFrom(vcdUs()).record(0x10, "x").bytes(); }
// A run with -u needs the old bytes in the patch; recordOver is given the image they come from.
Bytes forRawWithUndo() {
    return PatchBuilder::v3().withUndo().blockFrom(vcdUs()).recordOver(vcdUs(), 0x10, bytesOf("x")).bytes();
}
// In an ISO, 0x9320 falls in sector 18 and not on the descriptor, so this block names no volume.
Bytes forIso() { return PatchBuilder::v3().blockFrom(isoOf(vcdUs())).record(0x10, "x").bytes(); }
Bytes forIsoWithData() {
    return PatchBuilder::v3().blockFrom(isoOf(vcdWithDataInSector18())).record(0x10, "x").bytes();
}
// No validation, a record past the end of every fixture.
Bytes pastTheEnd() { return PatchBuilder::v1().record(60000, "x").bytes(); }

const std::string kChd =
    "note: image \"game.bin\" is a CHD image (compressed): turn it back into a BIN/CUE image first "
    "(chdman extractcd -i IMAGE.chd -o IMAGE.cue)\n";

struct NoteCase {
    const char* name;
    std::vector<std::string> flags;
    // Functions rather than bytes, so that a fixture is read when its test runs and not while the
    // table is set up.
    Bytes (*image)();
    Bytes (*patch)();
    // 3 where the run is refused, 0 where -f lets it go on; the note is expected either way.
    int status;
    std::vector<std::string> says;  // on stderr, each in full
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

// Must stay below kCreated and kChd: strings at namespace scope are initialised in order of
// definition within a file, and the table copies both.
const NoteCase kNoteCases[] = {
    {"chd", {}, [] { return dataFile("vcd_head.chd"); }, forRaw, 3, {kChd}},
    {"chd_forced", {"-f"}, [] { return dataFile("vcd_head.chd"); }, forRaw, 0, {kChd}},
    {"chd_check", {"-c"}, [] { return dataFile("vcd_head.chd"); }, forRaw, 3, {kChd}},
    {"chd_undo", {"-u"}, [] { return dataFile("vcd_head.chd"); }, forRawWithUndo, 3, {kChd}},
    {"chd_past_the_end", {}, [] { return dataFile("vcd_head.chd"); }, pastTheEnd, 3, {kChd}},
    {"zip", {}, [] { return dataFile("iso_us.zip"); }, forRaw, 3,
     {"note: image \"game.bin\" is a ZIP archive: extract the image from it first\n"}},
    {"audio", {}, [] { return dataFile("audio.bin"); }, forRaw, 3,
     {"note: image \"game.bin\" is an audio track: no data sectors, only 2352-byte frames of sound\n"}},
    {"pregap", {}, withPregap, forRaw, 3,
     {"note: image \"game.bin\" is a raw image of 2352-byte sectors that starts with a pregap of 2 "
      "sectors (volume descriptor at 0xA578): the disc's data track begins 4704 bytes into the "
      "file\n"}},
    {"iso_of_another_disc", {}, [] { return dataFile("iso_us.iso"); }, forRaw, 3,
     {"note: image \"game.bin\" is an ISO image of 2048-byte sectors (volume descriptor at 0x8000)\n",
      "note: the patch was made for volume \"DEMO_US\" (system \"CD-RTOS CD-BRIDGE\", created " +
          kCreated + ", 300 sectors) as a raw image of 2352-byte sectors (BIN/CUE), not an ISO\n"}},
    {"iso_of_the_disc", {}, [] { return isoOf(vcdUs()); }, forRaw, 3,
     {"note: image \"game.bin\" is an ISO image of 2048-byte sectors (volume descriptor at 0x8000)\n",
      "note: the patch was made for this disc as a raw image of 2352-byte sectors (BIN/CUE), not "
      "as an ISO: patch the disc's raw dump instead\n"}},
    {"raw_for_an_iso_patch", {}, vcdWithDataInSector18, forIsoWithData, 3,
     {"note: the patch was made for this disc as an ISO image of 2048-byte sectors, not as a raw "
      "image: patch an ISO of the disc instead\n"}},
    {"another_edition", {}, [] { return dataFile("vcd_eu_head.bin"); }, forRaw, 3,
     {"note: the patch was made for volume \"DEMO_US\" (created " + kCreated +
      ", 300 sectors); this image holds volume \"DEMO_EU\" (created " + kCreated +
      ", 300 sectors): another edition (region or revision) of the game\n"}},
};

class Notes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(Notes, SayWhatTheImageIs) {
    const NoteCase& c = GetParam();
    ApplyPlatform p;
    p.add("game.bin", c.image());
    p.add("fix.ppf", c.patch());
    std::vector<std::string> args = c.flags;
    args.push_back("game.bin");
    args.push_back("fix.ppf");
    EXPECT_EQ(p.run(args), c.status) << p.errText;
    // The expected texts end in a newline, so a note that runs on with further words does not
    // match.
    for (const std::string& text : c.says) EXPECT_NE(p.errText.find(text), std::string::npos) << p.errText;
    // Each note is one line, and says something the problem lines did not.
    size_t notes = 0;
    // The search resumes one character after the last match, or it would find the same note
    // forever.
    for (size_t at = p.errText.find("note: "); at != std::string::npos; at = p.errText.find("note: ", at + 1))
        ++notes;
    EXPECT_EQ(notes, c.says.size()) << p.errText;
}

// The case name becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, Notes, ::testing::ValuesIn(kNoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the image is what the patch wants, or the tool cannot tell what it
// is, no note is added.
TEST(ImageNotes, NoneWhereTheImageFitsOrIsNotKnown) {
    struct Case {
        const char* name;
        // The flipped byte of same_edition_other_bytes lies 900 bytes into the 1024-byte block, so
        // validation fails, while the volume name and creation date before it still match.
        Bytes image;
        Bytes patch;
        int status;
    } cases[] = {
        {"fits", vcdUs(), forRaw(), 0},
        {"raw_past_the_end", vcdUs(), pastTheEnd(), 3},
        // The ISO's block is zeros throughout, as an ISO's often is there.
        {"raw_for_an_iso_patch_of_zeros", vcdUs(), forIso(), 3},
        {"same_edition_other_bytes", [] { Bytes b = vcdUs(); b[0x9320 + 900] ^= 1; return b; }(), forRaw(), 3},
        {"unknown_file", patternImage(40000, 2), forRaw(), 3},
    };
    for (const Case& c : cases) {
        ApplyPlatform p;
        p.add("game.bin", c.image);
        p.add("fix.ppf", c.patch);
        EXPECT_EQ(p.run({"game.bin", "fix.ppf"}), c.status) << c.name << p.errText;
        EXPECT_EQ(p.errText.find("note:"), std::string::npos) << c.name << p.errText;
    }
}

TEST(ImageNotes, InfoShowsTheDiscThePatchWasMadeFor) {
    ApplyPlatform p;
    p.add("fix.ppf", forRaw());
    EXPECT_EQ(p.run({"-i", "fix.ppf"}), 0) << p.errText;
    // Searched as one string, so the volume line must directly follow the validation line.
    EXPECT_NE(p.outText.find("Validation:   1024-byte block at 0x9320\n"
                             "Made for:     volume \"DEMO_US\" (system \"CD-RTOS CD-BRIDGE\", created " +
                             kCreated + ", 300 sectors)\n"),
              std::string::npos)
        << p.outText;
    // A block that holds no volume descriptor names no disc.
    ApplyPlatform q;
    // The image must reach the end of the block, 0x9320 + 1024 = 38688, hence 40000 bytes.
    q.add("fix.ppf", PatchBuilder::v3().blockFrom(patternImage(40000, 1)).record(1, "a").bytes());
    EXPECT_EQ(q.run({"-i", "fix.ppf"}), 0);
    EXPECT_EQ(q.outText.find("Made for:"), std::string::npos) << q.outText;
}

TEST(ImageNotes, ScanAndMendSayWhatAnImageWithoutRawSectorsIs) {
    struct Case {
        const char* file;
        // On stdout the note starts with a capital and ends in a full stop. For the CHD text,
        // substr drops the 6 characters of "note: " and the final newline, 7 in all.
        std::string says;
    } cases[] = {
        {"iso_us.iso", "Note: image \"game.bin\" is an ISO image of 2048-byte sectors (volume descriptor at 0x8000).\n"},
        {"vcd_head.chd", "Note: " + kChd.substr(6, kChd.size() - 7) + ".\n"},
        {"audio.bin", "Note: image \"game.bin\" is an audio track: no data sectors, only 2352-byte frames of sound.\n"},
    };
    for (const Case& c : cases) {
        ApplyPlatform p;
        p.add("game.bin", dataFile(c.file));
        EXPECT_EQ(p.run({"-s", "game.bin"}), 0) << c.file << p.errText;
        EXPECT_NE(p.outText.find("No raw CD sectors: image \"game.bin\" holds no data sectors at "
                                 "2352-byte steps (an ISO or GI image, audio, or another file): "
                                 "nothing to check.\n" + c.says),
                  std::string::npos)
            << c.file << p.outText;

        ApplyPlatform m;
        m.add("game.bin", dataFile(c.file));
        // Without a validation block the patch is not refused on these images, so the run gets as
        // far as looking for sectors to mend.
        m.add("fix.ppf", PatchBuilder::v3().record(0x10, "x").bytes());
        EXPECT_EQ(m.run({"-e", "game.bin", "fix.ppf"}), 0) << c.file << m.errText;
        EXPECT_NE(m.outText.find("where the patch writes: nothing to mend.\n" + c.says), std::string::npos)
            << c.file << m.outText;
    }
    // A raw image says nothing of its kind.
    ApplyPlatform r;
    r.add("game.bin", vcdUs());
    EXPECT_EQ(r.run({"-s", "game.bin"}), 0);
    EXPECT_EQ(r.outText.find("Note:"), std::string::npos) << r.outText;
}

std::string rhashOf(const std::string& name) { return rhashSums(QM_PPF_TEST_DATA "/" + name); }

// The value after `label` on its line of the output.
std::string valueOf(const std::string& text, const std::string& label) {
    // The newline and two spaces tie the label to the start of an indented line; a label that is
    // not there gives an empty string.
    const size_t at = text.find("\n  " + label);
    if (at == std::string::npos) return std::string();
    // Those 3 characters and the label are stepped over, then the padding: for "CRC32:" the search
    // starts at + 9.
    const size_t begin = text.find_first_not_of(' ', at + 3 + label.size());
    return text.substr(begin, text.find('\n', begin) - begin);
}

TEST(ImageNotes, ScanPrintsEachFilesSizeAndChecksumsAsRhashComputesThem) {
    if (rhashOf("audio.bin").empty()) GTEST_SKIP() << "rhash is not installed";
    for (const char* name : {"vcd_us_head.bin", "iso_us.iso", "vcd_head.chd", "iso_us.zip", "audio.bin"}) {
        ApplyPlatform p;
        const Bytes bytes = dataFile(name);
        p.add("game.bin", bytes);
        p.run({"-s", "game.bin"});
        EXPECT_NE(p.outText.find("File \"game.bin\": " + std::to_string(bytes.size()) + " bytes\n  CRC32:  "),
                  std::string::npos)
            << name << p.outText;
        // Without system digests the program prints a line saying so in place of MD5 and SHA-1,
        // which leaves the CRC32 to compare.
        if (!ppfcli::systemDigests()) {
            // The first 9 characters of rhash's line are the 8 hex digits and the space after
            // them, so a space is added to the program's value.
            EXPECT_EQ(valueOf(p.outText, "CRC32:") + " ", rhashOf(name).substr(0, 9)) << name;
            EXPECT_NE(p.outText.find(std::string("  MD5 and SHA-1: ") + ppfcli::kNoDigestsText + "\n"),
                      std::string::npos);
            continue;
        }
        // rhashOf gives the three sums in this order with single spaces between, so the whole line
        // is compared at once.
        EXPECT_EQ(valueOf(p.outText, "CRC32:") + " " + valueOf(p.outText, "MD5:") + " " +
                      valueOf(p.outText, "SHA-1:"),
                  rhashOf(name))
            << name << p.outText;
    }
}

}  // namespace
