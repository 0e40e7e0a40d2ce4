// Stale CD sector codes in patches made from raw Mode 2 images: counted
// without -e, recomputed into the patch with it, kept where the original was
// already inconsistent. The sectors come from a Video CD image the real
// mastering tool wrote (tests/unit/ppf/data/vcd_sectors.bin: four Mode 2
// Form 1 and four Form 2 sectors), so a mended image is checked against that
// tool's own codes byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "makeppf/make_cli.h"
#include "ppf/make.h"
#include "make_support.h"
#include "memory_platform.h"
#include "ppf/sector.h"

using namespace ppftest;
using ppf::cd::kSectorSize;

namespace {

Bytes mastered() {
    std::ifstream in(PPF_TEST_DATA "/vcd_sectors.bin", std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.size(), 8 * kSectorSize) << "the mastered sectors are missing";
    return all;
}

// `sectors` sectors cycling through the mastered ones.
Bytes masteredImage(size_t sectors) {
    const Bytes eight = mastered();
    Bytes image;
    for (size_t s = 0; s < sectors; ++s)
        image.insert(image.end(), eight.begin() + static_cast<long>((s % 8) * kSectorSize),
                     eight.begin() + static_cast<long>((s % 8 + 1) * kSectorSize));
    return image;
}

uint8_t* sectorOf(Bytes& image, size_t s) { return image.data() + s * kSectorSize; }

// Changes 40 bytes of the sector's user data.
void editData(Bytes& image, size_t s) {
    for (size_t i = 100; i < 140; ++i) sectorOf(image, s)[i] ^= 0x5C;
}

struct Made {
    Bytes patch;
    ppf::MakeStats stats;
};

Made make(const Bytes& original, const Bytes& modified, bool mend) {
    ppf::MakeOptions options;
    options.mendSectors = mend;
    ppf::MemoryFile from(original), to(modified), patch;
    Made made;
    ppf::MakeError error;
    EXPECT_TRUE(ppf::makePatch(from, to, patch, options, made.stats, error)) << error.message;
    made.patch = patch.bytes();
    return made;
}

Bytes applied(const Bytes& patch, const Bytes& image) {
    ppf::MemoryFile file(patch), target(image);
    ppf::PatchInfo info;
    ppf::Error error;
    EXPECT_TRUE(ppf::scanPatch(file, info, error)) << error.message;
    ppf::WriteStats stats;
    EXPECT_TRUE(ppf::writePatch(file, target, info, ppf::Direction::Apply, stats, error));
    return target.bytes();
}

}  // namespace

// The original holds a sector with other data (its codes recomputed); the
// modified image puts the mastered data back but keeps the original's codes.
// With -e the patched image is the mastered one, codes and all.
TEST(Sectors, MendedCodesAreTheMasteringToolsOwn) {
    const Bytes real = mastered();
    for (size_t s = 0; s < 8; ++s) {
        SCOPED_TRACE("sector " + std::to_string(s));
        Bytes original = real;
        editData(original, s);
        ppf::cd::recompute(sectorOf(original, s));
        Bytes modified = original;
        std::copy(real.begin() + static_cast<long>(s * kSectorSize + 100),
                  real.begin() + static_cast<long>(s * kSectorSize + 140), sectorOf(modified, s) + 100);

        const Made plain = make(original, modified, false);
        EXPECT_EQ(applied(plain.patch, original), modified);
        EXPECT_EQ(plain.stats.dataSectors, 1u);
        EXPECT_EQ(plain.stats.staleSectors, 1u);
        EXPECT_EQ(plain.stats.keptSectors, 0u);

        const Made mended = make(original, modified, true);
        EXPECT_EQ(applied(mended.patch, original), real);
        EXPECT_EQ(mended.stats.staleSectors, 1u);
        checkPatch(mended.patch, original, real, ppf::MakeOptions());
    }
}

// A sector that does not match its codes in the original already is
// deliberate or damaged: it stays as the modified image has it.
TEST(Sectors, InconsistentInTheOriginalIsKept) {
    const Bytes real = mastered();
    Bytes original = real;
    sectorOf(original, 1)[2100] ^= 0x01;  // a parity byte of a Form 1 sector
    Bytes modified = original;
    editData(modified, 1);
    editData(modified, 2);
    const Made made = make(original, modified, true);
    EXPECT_EQ(made.stats.keptSectors, 1u);
    EXPECT_EQ(made.stats.staleSectors, 1u);
    Bytes expected = modified;
    ppf::cd::recompute(sectorOf(expected, 2));
    EXPECT_EQ(applied(made.patch, original), expected);
}

// Changed sectors on both sides of a block boundary and in the last sector,
// a sector changed only in its codes, and a non-data area.
TEST(Sectors, AcrossBlocksOnlyChangedDataSectors) {
    const size_t perBlock = ppf::kCompareBlock / kSectorSize;
    const size_t count = 2 * perBlock + 3;
    const Bytes real = masteredImage(count);
    Bytes original = real;
    const size_t edited[] = {perBlock - 1, perBlock, perBlock + 2, count - 1};
    for (size_t s : edited) {
        editData(original, s);
        ppf::cd::recompute(sectorOf(original, s));
    }
    // The mastered data with the original's stale codes.
    Bytes modified = real;
    for (size_t s : edited)
        std::copy(sectorOf(original, s) + 2072, sectorOf(original, s) + kSectorSize, sectorOf(modified, s) + 2072);
    // Sector 9 (Form 1): a changed EDC byte alone makes it stale as well.
    sectorOf(modified, 9)[2072] ^= 0xFF;
    // Sync bytes broken: not a data sector, left alone.
    sectorOf(modified, 20)[3] = 0;

    const Made made = make(original, modified, true);
    Bytes expected = real;
    sectorOf(expected, 20)[3] = 0;
    EXPECT_EQ(applied(made.patch, original), expected);
    const Made plain = make(original, modified, false);
    EXPECT_EQ(applied(plain.patch, original), modified);
    EXPECT_EQ(plain.stats.staleSectors, made.stats.staleSectors);
    EXPECT_GE(made.stats.staleSectors, 2u);
}

// What the tool says, and that MODIFIED itself is not changed.
TEST(Sectors, MessagesAndTheModifiedFileUntouched) {
    const Bytes real = mastered();
    Bytes original = real;
    sectorOf(original, 1)[2100] ^= 0x01;
    Bytes modified = original;
    editData(modified, 1);
    editData(modified, 2);
    editData(modified, 3);
    for (bool mend : {false, true}) {
        MemoryPlatform p;
        p.add("orig.bin", original);
        p.add("mod.bin", modified);
        std::vector<std::string> args = {"orig.bin", "mod.bin", "fix.ppf"};
        if (mend) args.insert(args.begin(), "-e");
        ASSERT_EQ(makeppf::run(args, p), 0) << p.errText;
        EXPECT_EQ(p.files.at("mod.bin")->bytes(), modified);
        EXPECT_NE(p.outText.find("Note: 1 changed data sector was already inconsistent in the original "
                                 "(deliberate or damaged): kept as the modified image has it."),
                  std::string::npos)
            << p.outText;
        if (mend) {
            EXPECT_NE(p.outText.find("Mended: 2 changed data sectors of the modified image had stale "
                                     "EDC/ECC; the patch carries recomputed codes."),
                      std::string::npos)
                << p.outText;
            EXPECT_EQ(p.errText, "");
        } else {
            EXPECT_EQ(p.errText,
                      "warning: 2 changed data sectors of the modified image have stale EDC/ECC (real "
                      "consoles and drives reject them); -e puts recomputed codes into the patch\n");
        }
    }
}

// A Form 2 sector whose EDC is 0 carries no codes: a change leaves nothing
// stale, and -e keeps the 0.
TEST(Sectors, Form2WithoutEdcStaysWithout) {
    Bytes original = mastered();
    std::fill(sectorOf(original, 5) + 2348, sectorOf(original, 5) + kSectorSize, 0);
    Bytes modified = original;
    editData(modified, 5);
    const Made made = make(original, modified, true);
    EXPECT_EQ(made.stats.dataSectors, 1u);
    EXPECT_EQ(made.stats.staleSectors, 0u);
    EXPECT_EQ(applied(made.patch, original), modified);
}
