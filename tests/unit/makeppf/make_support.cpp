/*
 * Judges a patch by using it: it is scanned, its records are measured against the least possible
 * size, and it is applied to the original and, with undo data, undone. The scan's PatchInfo feeds
 * the later steps, and one in-memory image carries its state from each to the next, so their order
 * matters.
 */
#include "make_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ppftest {

Bytes makeOrFail(const Bytes& original, const Bytes& modified, const ppf::MakeOptions& options) {
    ppf::MemoryFile from(original), to(modified), patch;
    ppf::MakeStats stats;
    ppf::MakeError error;
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(ppf::makePatch(from, to, patch, options, stats, error)) << error.message;
    EXPECT_EQ(stats.patchSize, patch.bytes().size());
    return patch.bytes();
}

void checkPatch(const Bytes& patch, const Bytes& original, const Bytes& modified,
                const ppf::MakeOptions& options) {
    ppf::MemoryFile file(patch);
    ppf::PatchInfo info;
    ppf::Error error;
    ASSERT_TRUE(ppf::scanPatch(file, info, error)) << error.message;
    const uint64_t blockAt = options.imageType == 1 ? ppf::kGiBlockOffset : ppf::kBinBlockOffset;
    // A block is expected only if the original holds all of it; a 1000-byte image gets none even
    // with blockCheck on.
    const bool block = options.blockCheck && original.size() >= blockAt + ppf::kBlockSize;
    EXPECT_EQ(info.version, 3);
    EXPECT_EQ(info.imageType, options.imageType);
    EXPECT_EQ(info.blockCheck, block);
    EXPECT_EQ(info.undoData, options.undoData);
    EXPECT_EQ(info.hasDiz, options.hasDiz);
    EXPECT_TRUE(info.ordered);

    uint64_t end = 0;
    ASSERT_TRUE(ppf::forEachRecord(file, info, ppf::Order::Forward, [&](const ppf::Record& r) {
        // Records may touch, so an offset equal to the previous end is accepted.
        EXPECT_GE(r.offset, end) << "record " << r.index << " overlaps or is out of order";
        EXPECT_GE(r.length, 1u);
        end = r.offset + r.length;
        return true;
    }, error));
    const uint64_t records = info.recordsEnd - info.recordsBegin;
    // With undo data each byte is stored twice, new and old.
    EXPECT_EQ(records, leastRecordBytes(original, modified, options.undoData ? 2 : 1));

    ppf::MemoryFile image(original);
    ppf::Validation v;
    ASSERT_TRUE(ppf::validateImage(file, image, info, false, v, error));
    EXPECT_TRUE(v.blockOk);
    EXPECT_EQ(v.withinImage, modified.size() == original.size());
    ppf::Holding holding;
    ASSERT_TRUE(ppf::imageHoldsPatch(file, image, info, holding, error));
    EXPECT_FALSE(holding.holds);

    ppf::WriteStats stats;
    ASSERT_TRUE(ppf::writePatch(file, image, info, ppf::Direction::Apply, stats, error));
    EXPECT_EQ(image.bytes(), modified);
    ASSERT_TRUE(ppf::validateImage(file, image, info, true, v, error));
    EXPECT_TRUE(v.blockOk);
    ASSERT_TRUE(ppf::imageHoldsPatch(file, image, info, holding, error));
    EXPECT_TRUE(holding.holds);
    if (options.undoData) {
        ASSERT_TRUE(ppf::writePatch(file, image, info, ppf::Direction::Undo, stats, error));
        // Undo does not shrink the image: 1000 bytes grown to 1500 come back with 500 zeros at the
        // end.
        Bytes grown = original;
        grown.resize(modified.size(), 0);
        EXPECT_EQ(image.bytes(), grown);
    }
}

void checkRoundTrip(const Bytes& original, const Bytes& modified, const ppf::MakeOptions& options) {
    checkPatch(makeOrFail(original, modified, options), original, modified, options);
}

}  // namespace ppftest
