// What an image is, told on files independent tools made (data/, see
// make_fixtures.sh): genisoimage's ISOs, vcdimager's raw Mode 2 sectors,
// chdman's CHD, zip's archive, ffmpeg's audio frames; the other layouts
// derived from those. And the edition message on two discs whose volume
// descriptors differ.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "memory_file.h"
#include "ppf/image_kind.h"
#include "ppf/sector.h"

using namespace ppf;
using namespace ppf::image;

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened comes back as empty bytes, not as a failure. The size assertions in
// TellsEachKindByItsContents catch that for two of the fixtures.
Bytes dataFile(const char* name) {
    std::ifstream in(std::string(QM_PPF_TEST_DATA "/") + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Packs two decimal digits into one byte, tens in the high half: 16 becomes 0x16. Holds for n up
// to 99.
uint8_t bcd(uint32_t n) { return static_cast<uint8_t>((n / 10) << 4 | (n % 10)); }

// The ISO's 2048-byte sectors as raw Mode 1 sectors, codes computed.
Bytes mode1Raw(const Bytes& iso) {
    Bytes raw;
    // Each step copies a whole 2048 bytes, so the ISO's size must be a multiple of that; 25
    // sectors become 25 * 2352 = 58,800 bytes.
    for (size_t at = 0; at < iso.size(); at += 2048) {
        // Zeroing the sector also sets bytes 0 and 11, the two zero ends of the sync pattern; the
        // memset below fills the ten 0xFF between them.
        uint8_t sector[cd::kSectorSize] = {0};
        std::memset(sector + 1, 0xFF, 10);
        const cd::Msf msf = cd::toMsf(at / 2048);
        sector[12] = bcd(msf.minute);
        sector[13] = bcd(msf.second);
        sector[14] = bcd(msf.frame);
        sector[15] = 1;
        std::memcpy(sector + 16, iso.data() + at, 2048);
        // Comes last because the codes are computed from the header and data filled in above.
        cd::recompute(sector);
        raw.insert(raw.end(), sector, sector + sizeof sector);
    }
    return raw;
}

// Each raw sector without its sync and header: 2336-byte Mode 2 sectors.
Bytes formless(const Bytes& raw) {
    Bytes out;
    for (size_t at = 0; at < raw.size(); at += 2352) {
        // Dropping 16 bytes keeps the 8 subheader bytes, so the descriptor of sector 16 lands at
        // 16 * 2336 + 8 = 0x9208. The input must be whole 2352-byte sectors, or the end iterator
        // would pass the data.
        out.insert(out.end(), raw.begin() + at + 16, raw.begin() + at + 2352);
    }
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Diagnosis diagnosed(Bytes bytes) {
    MemoryFile file(std::move(bytes));
    Diagnosis d;
    std::string error;
    // EXPECT and not ASSERT, since ASSERT can only be used in functions returning void; after a
    // failure the caller goes on with whatever the diagnosis holds.
    EXPECT_TRUE(diagnose(file, d, error)) << error;
    return d;
}

TEST(ImageKind, TellsEachKindByItsContents) {
    const Bytes iso = dataFile("iso_us.iso");
    const Bytes vcd = dataFile("vcd_us_head.bin");
    const Bytes audio = dataFile("audio.bin");
    // These stop the test before the table is built, because one case slices the VCD from sector
    // 17 and a shorter file would make that range invalid.
    ASSERT_EQ(iso.size(), 25u * 2048);
    ASSERT_EQ(vcd.size(), 20u * 2352);
    struct Case {
        const char* what;
        Bytes bytes;
        Kind kind;
        uint64_t descriptor;
        const char* line;
    };
    // The descriptor sits in sector 16, so its offset tells the layout: 16 * 2048 = 0x8000 in an
    // ISO, 16 * 2352 + 16 = 0x9310 in raw Mode 1, and 8 more for the subheader, 0x9318, in raw
    // Mode 2. A pregap adds its own length: 0x9318 + 150 * 2352 = 0x5F538. The case without a
    // volume drops sectors 0 to 16, descriptor included. The 70,000 bytes of the unknown case are
    // a multiple of none of 2048, 2336 and 2352.
    const Case cases[] = {
        {"genisoimage's ISO", iso, Kind::Iso, 0x8000,
         "an ISO image of 2048-byte sectors (volume descriptor at 0x8000)"},
        {"vcdimager's raw Mode 2", vcd, Kind::RawMode2, 0x9318,
         "a raw image of 2352-byte Mode 2 sectors (volume descriptor at 0x9318)"},
        {"the ISO as raw Mode 1", mode1Raw(iso), Kind::RawMode1, 0x9310,
         "a raw image of 2352-byte Mode 1 sectors (volume descriptor at 0x9310)"},
        {"a pregap of 150 audio frames before the data", concat(Bytes(audio.begin(), audio.end()),
                                                                concat(Bytes(134 * 2352), vcd)),
         Kind::RawPregap, 0x9318 + 150 * 2352,
         "a raw image of 2352-byte sectors that starts with a pregap of 150 sectors (volume "
         "descriptor at 0x5F538): the disc's data track begins 352800 bytes into the file"},
        {"a pregap of one sector before Mode 1", concat(Bytes(2352), mode1Raw(iso)),
         Kind::RawPregap, 0x9310 + 2352, nullptr},
        {"2336-byte sectors", formless(vcd), Kind::Raw2336, 0x9208,
         "an image of 2336-byte Mode 2 sectors without sync and header (volume descriptor at "
         "0x9208): convert it to 2352-byte sectors first"},
        {"chdman's CHD", dataFile("vcd_head.chd"), Kind::Chd, 0,
         "a CHD image (compressed): turn it back into a BIN/CUE image first (chdman extractcd "
         "-i IMAGE.chd -o IMAGE.cue)"},
        {"zip's archive", dataFile("iso_us.zip"), Kind::Zip, 0,
         "a ZIP archive: extract the image from it first"},
        {"a 7-Zip archive", concat({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4}, Bytes(100)),
         Kind::SevenZip, 0, "a 7-Zip archive: extract the image from it first"},
        {"a RAR archive", concat({'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}, Bytes(100)),
         Kind::Rar, 0, "a RAR archive: extract the image from it first"},
        {"an ECM file", concat({'E', 'C', 'M', 0}, vcd), Kind::Ecm, 0,
         "an ECM file (the sectors' error codes stripped): decode it back into the image first"},
        {"ffmpeg's audio frames", audio, Kind::Audio, 0,
         "an audio track: no data sectors, only 2352-byte frames of sound"},
        {"data sectors after the descriptor only", Bytes(vcd.begin() + 17 * 2352, vcd.end()),
         Kind::RawNoVolume, 0,
         "a raw image of 2352-byte data sectors without a volume descriptor: not the disc's "
         "first data track"},
        {"an odd size without descriptor", Bytes(70000, 0x55), Kind::Unknown, 0, nullptr},
        {"nothing", Bytes(), Kind::Empty, 0, "the file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Diagnosis d = diagnosed(c.bytes);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.descriptorOffset, c.descriptor);
        // A case with a null line leaves the wording open; the checks below still require a
        // message of one line.
        if (c.line) {
            EXPECT_EQ(d.line, c.line);
        }
        EXPECT_FALSE(d.line.empty());
        EXPECT_EQ(d.line.find('\n'), std::string::npos);
    }
    EXPECT_EQ(diagnosed(concat(Bytes(2352), mode1Raw(iso))).pregapSectors, 1u);
}

TEST(ImageKind, ReportsAnUnreadableImage) {
    MemoryFile file(Bytes(100000));
    // Makes the reads themselves fail, so the test sees the file's own error text handed on
    // unchanged.
    file.failReads(true);
    Diagnosis d;
    std::string error;
    EXPECT_FALSE(diagnose(file, d, error));
    EXPECT_EQ(error, "simulated read error");
}

// The validation block a patch for a raw image holds: 1024 bytes at 0x9320.
Bytes blockOf(const Bytes& image) {
    // 0x9320 is 8 bytes into a raw Mode 2 descriptor, so a field at descriptor offset n is at n -
    // 8 in the block; in raw Mode 1 it is at n - 16. The image must reach at least 0x9720 bytes.
    return Bytes(image.begin() + 0x9320, image.begin() + 0x9320 + 1024);
}

// As make_fixtures.sh printed them when the fixtures were made.
const char kCreated[] = "2026-12-20 16:27";

TEST(ImageKind, ReadsTheVolumeFromAValidationBlock) {
    Volume v;
    EXPECT_EQ(volumeFromBlock(blockOf(dataFile("vcd_us_head.bin")).data(), 1024, v),
              Layout::RawMode2);
    EXPECT_EQ(v.system, "CD-RTOS CD-BRIDGE");
    EXPECT_EQ(v.volume, "DEMO_US");
    // The count comes from the descriptor, not from the file's length: this fixture holds only the
    // first 20 sectors.
    EXPECT_EQ(v.sectors, 300u);
    EXPECT_EQ(v.created, kCreated);

    // Mode 1 puts the block 16 bytes into the descriptor: the system
    // identifier is cut.
    EXPECT_EQ(volumeFromBlock(blockOf(mode1Raw(dataFile("iso_us.iso"))).data(), 1024, v),
              Layout::RawMode1);
    // The same Volume is used again, so this also shows that the system name read before does not
    // linger.
    EXPECT_EQ(v.system, "");
    EXPECT_EQ(v.volume, "DEMO_US");
    EXPECT_EQ(v.sectors, 25u);

    // The ISO's own 0x9320 is no descriptor, nor is a blank block.
    EXPECT_EQ(volumeFromBlock(blockOf(dataFile("iso_us.iso")).data(), 1024, v), Layout::None);
    EXPECT_EQ(volumeFromBlock(Bytes(1024).data(), 1024, v), Layout::None);
    EXPECT_EQ(madeForLine(Bytes(1024).data(), 1024), "");
}

TEST(ImageKind, SaysWhatThePatchWasMadeFor) {
    Bytes block = blockOf(dataFile("vcd_us_head.bin"));
    EXPECT_EQ(madeForLine(block.data(), block.size()),
              std::string("made for volume \"DEMO_US\" (system \"CD-RTOS CD-BRIDGE\", created ") +
                  kCreated + ", 300 sectors)");
    // A larger disc, no date, and a control character in the name.
    const uint8_t space[8] = {0, 0, 4, 0, 0, 4, 0, 0};  // 262,144 both-endian
    // Block offset 72 is descriptor offset 80, the volume's size, stored little-endian and then
    // big-endian; both halves here read 0x00040000.
    std::memcpy(block.data() + 72, space, 8);
    // A date of sixteen '0' digits means none was given, so the line leaves out the "created"
    // part.
    std::memset(block.data() + 805, '0', 16);
    // The volume name starts at block offset 32, so this replaces the underscore of DEMO_US; the
    // line must show it escaped as \x07.
    block[32 + 4] = 0x07;
    EXPECT_EQ(madeForLine(block.data(), block.size()),
              "made for volume \"DEMO\\x07US\" (system \"CD-RTOS CD-BRIDGE\", 262,144 sectors)");
}

std::string edition(const Bytes& block, Bytes image) {
    MemoryFile file(std::move(image));
    return editionLine(block.data(), block.size(), file);
}

TEST(ImageKind, TellsAnotherEditionOfTheGame) {
    const Bytes us = dataFile("vcd_us_head.bin");
    const Bytes eu = dataFile("vcd_eu_head.bin");
    const std::string created = std::string("created ") + kCreated;
    EXPECT_EQ(edition(blockOf(us), eu),
              "the patch was made for volume \"DEMO_US\" (" + created +
                  ", 300 sectors); this image holds volume \"DEMO_EU\" (" + created +
                  ", 300 sectors): another edition (region or revision) of the game");
    // An image whose volume matches the block gives an empty line, so there is nothing to report.
    EXPECT_EQ(edition(blockOf(us), us), "");

    // Same name, another revision: only the size differs, or only the date.
    Bytes bigger = us;
    // 300 is 0x012C. Its low byte is at offset 80 in the little-endian half and at 87 in the
    // big-endian half; both become 0x2D so that the halves agree on 301.
    bigger[0x9318 + 80] = 0x2D;
    bigger[0x9318 + 87] = 0x2D;
    EXPECT_EQ(edition(blockOf(us), bigger),
              "the patch was made for volume \"DEMO_US\" (" + created +
                  ", 300 sectors); this image holds volume \"DEMO_US\" (" + created +
                  ", 301 sectors): another edition (region or revision) of the game");
    Bytes later = us;
    // Overwrites the sixteen digits of the creation date at descriptor offset 813 and leaves the
    // time zone byte after them; the message shows the date only down to the minute.
    std::memcpy(later.data() + 0x9318 + 813, "1999010203040500", 16);
    EXPECT_EQ(edition(blockOf(us), later),
              "the patch was made for volume \"DEMO_US\" (" + created +
                  ", 300 sectors); this image holds volume \"DEMO_US\" (created 1999-01-02 "
                  "03:04, 300 sectors): another edition (region or revision) of the game");

    // Mode 1 images of genisoimage's two volumes.
    const Bytes isoUs = mode1Raw(dataFile("iso_us.iso"));
    const std::string mode1 = edition(blockOf(isoUs), mode1Raw(dataFile("iso_eu.iso")));
    EXPECT_NE(mode1.find("made for volume \"DEMO_US\""), std::string::npos) << mode1;
    EXPECT_NE(mode1.find("this image holds volume \"DEMO_EU\""), std::string::npos) << mode1;
    EXPECT_EQ(edition(blockOf(isoUs), isoUs), "");

    // Layouts that differ are not editions of one another; nor is a block
    // without a descriptor.
    EXPECT_EQ(edition(blockOf(us), mode1Raw(dataFile("iso_eu.iso"))), "");
    EXPECT_EQ(edition(blockOf(us), dataFile("iso_eu.iso")), "");
    EXPECT_EQ(edition(Bytes(1024), eu), "");
}

}  // namespace
