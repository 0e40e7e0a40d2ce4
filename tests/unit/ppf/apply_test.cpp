// Applying, undoing and comparing, on in-memory images.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "memory_file.h"
#include "patch_builder.h"
#include "ppf/apply.h"

using namespace ppftest;

namespace {

// Each test builds patch bytes in memory, has load() scan them into a Loaded, and passes the patch
// file and its parsed info on to the function under test. The two belong together, because the
// info was read from exactly those bytes. The images are memory files too, so a test can compare
// whole contents afterwards or make a write fail on purpose. Where overlapping records make the
// result hard to see, the expected bytes come from applyByHand(), which buildWithUndo() also uses
// to work out what each record replaces.
struct Loaded {
    ppf::MemoryFile patch;
    ppf::PatchInfo info;
};

// Fills a reference instead of returning a value because ASSERT_TRUE only compiles in a function
// returning void. A failed scan marks the test as failed but leaves only this helper, so the
// caller still carries on.
void load(Loaded& l, const Bytes& bytes) {
    l.patch.bytes() = bytes;
    ppf::Error error;
    ASSERT_TRUE(ppf::scanPatch(l.patch, l.info, error)) << error.message;
}

// Records with the undo bytes a patch maker would record: what the image
// holds just before each record is written.
Bytes buildWithUndo(const Bytes& original, const std::vector<SimpleRecord>& recs) {
    PatchBuilder b = PatchBuilder::v3().withUndo();
    Bytes state = original;
    for (const auto& r : recs) {
        // A record running past the end first grows the state with zeros, so its undo bytes are as
        // long as its data and read as 0 beyond the original end.
        if (r.offset + r.data.size() > state.size()) state.resize(r.offset + r.data.size(), 0);
        // The slice is taken before this record is applied. Where records overlap, the undo bytes
        // therefore hold what an earlier record wrote, not the original, and only undoing from
        // last to first leads back.
        b.record(r.offset, r.data, slice(state, r.offset, r.data.size()));
        state = applyByHand(state, {r});
    }
    return b.bytes();
}

// A comparison that cannot be carried out fails the test through EXPECT_TRUE, so a false result on
// its own means that the image differs. The offset in difference is meaningful only in that case.
bool holds(Loaded& l, ppf::MemoryFile& image, uint64_t* difference = nullptr) {
    ppf::Holding h;
    ppf::Error error;
    EXPECT_TRUE(ppf::imageHoldsPatch(l.patch, image, l.info, h, error)) << error.message;
    if (difference) *difference = h.difference;
    return h.holds;
}

// The equality operator lets EXPECT_EQ compare whole lists of writes, order included.
struct Write {
    uint64_t offset;
    std::string bytes;
    bool operator==(const Write& o) const { return offset == o.offset && bytes == o.bytes; }
};

// gtest uses this to print the lists when they differ, instead of a dump of raw object bytes.
std::ostream& operator<<(std::ostream& os, const Write& w) {
    return os << "{" << w.offset << ", \"" << w.bytes << "\"}";
}

struct CoalesceCase {
    const char* name;
    size_t capacity;
    std::vector<Write> added;
    std::vector<Write> written;
};
void PrintTo(const CoalesceCase& c, std::ostream* os) { *os << c.name; }

class CoalescedWrites : public ::testing::TestWithParam<CoalesceCase> {};

}  // namespace

// Handing out the coalesced writes in order must equal writing the records in order.
TEST_P(CoalescedWrites, TouchingRecordsBecomeOneWrite) {
    // The callback copies the bytes into its own string, so what was handed out stays as it was,
    // whatever happens to the source buffer later.
    std::vector<Write> written;
    ppf::WriteCoalescer writes(GetParam().capacity, [&](uint64_t offset, const uint8_t* data, size_t n) {
        written.push_back({offset, std::string(data, data + n)});
        return true;
    });
    for (const Write& w : GetParam().added)
        ASSERT_TRUE(writes.add(w.offset, reinterpret_cast<const uint8_t*>(w.bytes.data()), w.bytes.size()));
    // The last run could still grow with another record, so the list is complete only after
    // flush().
    ASSERT_TRUE(writes.flush());
    EXPECT_EQ(written, GetParam().written);
}

// A record joins the pending run only if it starts inside it or right at its end. In reaches_back,
// 3 to 4 touches the run at 5 but starts before it, so both go out separately and in order. In
// empty_record, the empty record at 9 must not end the run 0 to 1, or "c" at 2 would become a
// second write. In capacity_splits, 200 + 100 = 300 bytes exceed 256, so the run is split between
// records. gtest allows only letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoalescedWrites,
    ::testing::Values(
        CoalesceCase{"apart", 1024, {{0, "ab"}, {5, "cd"}}, {{0, "ab"}, {5, "cd"}}},
        CoalesceCase{"adjacent", 1024, {{0, "ab"}, {2, "cd"}, {4, "e"}}, {{0, "abcde"}}},
        CoalesceCase{"overlap_forward", 1024, {{0, "abcd"}, {2, "XY"}}, {{0, "abXY"}}},
        CoalesceCase{"inside", 1024, {{0, "abcdef"}, {1, "Z"}}, {{0, "aZcdef"}}},
        CoalesceCase{"runs_past", 1024, {{0, "abc"}, {2, "XYZ"}}, {{0, "abXYZ"}}},
        CoalesceCase{"reaches_back", 1024, {{5, "ab"}, {3, "cd"}}, {{5, "ab"}, {3, "cd"}}},
        CoalesceCase{"empty_record", 1024, {{0, "ab"}, {9, ""}, {2, "c"}}, {{0, "abc"}}},
        CoalesceCase{"capacity_splits", 256,
                {{0, std::string(200, 'a')}, {200, std::string(100, 'b')}},
                {{0, std::string(200, 'a')}, {200, std::string(100, 'b')}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Apply, AdjacentRecordsGoOutAsOneWriteScatteredOnesEach) {
    Bytes image = patternImage(4096);
    PatchBuilder adjacent = PatchBuilder::v3(), scattered = PatchBuilder::v3();
    for (int i = 0; i < 40; ++i) {
        // Records of 10 bytes every 10 bytes fill 100 to 499 without a gap, while those every 20
        // bytes leave 10 untouched bytes between them and cannot be joined.
        adjacent.record(100 + i * 10, Bytes(10, 'a'));
        scattered.record(100 + i * 20, Bytes(10, 's'));
    }
    for (auto* b : {&adjacent, &scattered}) {
        Loaded l;
        load(l, b->bytes());
        // Each patch gets a fresh file made from the image, so the first run cannot influence the
        // second.
        ppf::MemoryFile file(image);
        ppf::WriteStats stats;
        ppf::Error error;
        ASSERT_TRUE(ppf::writePatch(l.patch, file, l.info, ppf::Direction::Apply, stats, error));
        // Only the number of writes depends on joining; records and bytes count what the patch
        // contains, 40 times 10 bytes either way.
        EXPECT_EQ(stats.writes, b == &adjacent ? 1u : 40u);
        EXPECT_EQ(stats.records, 40u);
        EXPECT_EQ(stats.bytes, 400u);
    }
}

// A later record that reaches back over an earlier one: only the bytes that
// survive count when comparing.
TEST(Holds, LastWriterDecidesAcrossSeparateWrites) {
    Loaded l;
    load(l, PatchBuilder::v3().record(0, "aaaa").record(10, "bbbb").record(2, "cccccccccc").bytes());
    // Makes sure the case really exercises records out of offset order, since the third one starts
    // at 2, after one at 10.
    ASSERT_FALSE(l.info.ordered);
    // The ten "c" cover 2 to 11, leaving "aa" of the first record and "bb" at 12 and 13 of the
    // second. No record touches "xy", so those bytes must not count.
    ppf::MemoryFile patched(bytesOf("aaccccccccccbbxy"));
    EXPECT_TRUE(holds(l, patched));

    ppf::MemoryFile off(bytesOf("aacXccccccccbbxy"));
    uint64_t difference = 0;
    EXPECT_FALSE(holds(l, off, &difference));
    EXPECT_EQ(difference, 3u);

    ppf::MemoryFile original(bytesOf("0123456789ABCDEF"));
    EXPECT_FALSE(holds(l, original));
}

TEST(Holds, RecordPastTheEndIsNeverHeld) {
    Loaded l;
    // "EF" at 14 matches the 16-byte image, and so does the "F" at 15. The "x" would lie at 16,
    // just past the end, and that offset is the difference expected.
    load(l, PatchBuilder::v1().record(14, "EF").record(15, "Fx").bytes());
    ppf::MemoryFile image(bytesOf("0123456789ABCDEF"));
    uint64_t difference = 0;
    EXPECT_FALSE(holds(l, image, &difference));
    EXPECT_EQ(difference, 16u);
}

TEST(Validate, UndoComparesTheBlockAsPatched) {
    Bytes original = patternImage(0x9800);
    // One record inside the block, one straddling its start.
    Loaded l;
    load(l, PatchBuilder::v3()
                .blockFrom(original)
                .withUndo()
                .recordOver(original, 0x9400, bytesOf("inside"))
                .recordOver(original, 0x931E, bytesOf("edge"))
                .bytes());
    ppf::MemoryFile image(original);
    ppf::Validation v;
    ppf::Error error;
    // The flag chooses the state to compare with: false expects the block as stored, before
    // applying, and true expects it with the records laid over it, before undoing.
    ASSERT_TRUE(ppf::validateImage(l.patch, image, l.info, false, v, error));
    EXPECT_TRUE(v.ok());
    ASSERT_TRUE(ppf::validateImage(l.patch, image, l.info, true, v, error));
    EXPECT_FALSE(v.blockOk);
    EXPECT_EQ(v.blockDifference, 0x9320u);  // "ed" lies before the block, "ge" in it

    ppf::WriteStats stats;
    // Applying the patch swaps the two answers, which shows that neither check passes regardless
    // of the image.
    ASSERT_TRUE(ppf::writePatch(l.patch, image, l.info, ppf::Direction::Apply, stats, error));
    ASSERT_TRUE(ppf::validateImage(l.patch, image, l.info, true, v, error));
    EXPECT_TRUE(v.ok());
    ASSERT_TRUE(ppf::validateImage(l.patch, image, l.info, false, v, error));
    EXPECT_FALSE(v.blockOk);
}

TEST(Validate, ShortImageFailsTheBlockAndTheSize) {
    Bytes image = patternImage(0x9800);
    Loaded l;
    load(l, PatchBuilder::v2(image).record(0, "x").bytes());
    // The image ends at 0x9400, inside the block that starts at 0x9320. All bytes it has there
    // match, so the first difference is its end. The only record lies at 0, hence withinImage
    // stays true.
    ppf::MemoryFile shorter(slice(image, 0, 0x9400));
    ppf::Validation v;
    ppf::Error error;
    ASSERT_TRUE(ppf::validateImage(l.patch, shorter, l.info, false, v, error));
    EXPECT_FALSE(v.sizeOk);
    EXPECT_FALSE(v.blockOk);
    EXPECT_EQ(v.blockDifference, 0x9400u);
    EXPECT_TRUE(v.withinImage);
}

TEST(Apply, WriteFailurePartWayIsReported) {
    Bytes image = patternImage(4096);
    Loaded l;
    load(l, PatchBuilder::v3().record(10, "aa").record(100, "bb").record(200, "cc").bytes());
    ppf::MemoryFile file(image);
    // Lets one write through and fails the next. The records lie too far apart to be joined, so
    // the failing write is the second record, at 100 = 0x64, and only the first is counted.
    file.failWriteAfter(1);
    ppf::WriteStats stats;
    ppf::Error error;
    EXPECT_FALSE(ppf::writePatch(l.patch, file, l.info, ppf::Direction::Apply, stats, error));
    EXPECT_EQ(error.kind, ppf::ErrorKind::ImageWrite);
    EXPECT_EQ(stats.writes, 1u);
    EXPECT_NE(error.message.find("at offset 0x64"), std::string::npos) << error.message;
}

TEST(Undo, OverlappingRecordsRestoreTheOriginal) {
    const Bytes original = bytesOf("0123456789ABCDEF");
    Loaded l;
    // The undo bytes become "2345", "cd67" and "01a". Restored from last to first they give the
    // original; from first to last they would leave "01a3cd67" at the start.
    load(l, buildWithUndo(original, {{2, bytesOf("abcd"), {}}, {4, bytesOf("WXYZ"), {}}, {0, bytesOf("!!!"), {}}}));
    ppf::MemoryFile image(original);
    ppf::WriteStats stats;
    ppf::Error error;
    ASSERT_TRUE(ppf::writePatch(l.patch, image, l.info, ppf::Direction::Apply, stats, error));
    EXPECT_EQ(image.bytes(), bytesOf("!!!bWXYZ89ABCDEF"));
    ASSERT_TRUE(holds(l, image));
    ASSERT_TRUE(ppf::writePatch(l.patch, image, l.info, ppf::Direction::Undo, stats, error));
    EXPECT_EQ(image.bytes(), original);
}

// Many generated patches, checked against applying byte by byte: scattered,
// adjacent and overlapping records, in order and out of it, some past the end.
TEST(Apply, MatchesByteByByteApplicationOnGeneratedPatches) {
    // A fixed seed gives the same patches on every run, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 random(20240917);
    for (int round = 0; round < 400; ++round) {
        const size_t size = 64 + random() % 4000;
        const Bytes original = patternImage(size, static_cast<uint8_t>(round));
        std::vector<SimpleRecord> recs;
        const int count = 1 + static_cast<int>(random() % 60);
        // Every fifth round may write past the end; the others keep each record within the image.
        const bool grow = round % 5 == 0;
        uint64_t next = random() % 32;
        for (int i = 0; i < count; ++i) {
            size_t length = random() % 4 == 0 ? 1 : 1 + random() % 255;
            uint64_t offset;
            switch (random() % 4) {
                case 0: offset = next; break;                               // adjacent
                case 1: offset = next + random() % 64; break;               // a gap
                // A step back is at most 39 bytes, and the test for more than 40 keeps the
                // unsigned offset from wrapping below zero.
                case 2: offset = next > 40 ? next - random() % 40 : 0; break;  // overlap
                default: offset = random() % size; break;                   // anywhere
            }
            if (!grow) {
                // The length is capped first so that size - length cannot go below zero. With size
                // 64, a record of 10 bytes at 60 moves back to 54.
                length = std::min(length, size);
                if (offset + length > size) offset = size - length;
            }
            Bytes data(length);
            for (auto& b : data) b = static_cast<uint8_t>(random());
            recs.push_back({offset, data, {}});
            next = offset + length;
        }
        const Bytes expected = applyByHand(original, recs);
        Loaded l;
        load(l, buildWithUndo(original, recs));
        ppf::MemoryFile image(original);
        const bool heldBefore = holds(l, image);
        // Random records may happen to reproduce the original, in which case the untouched image
        // rightly holds the patch already.
        EXPECT_EQ(heldBefore, expected == original) << "round " << round;

        ppf::WriteStats stats;
        ppf::Error error;
        ASSERT_TRUE(ppf::writePatch(l.patch, image, l.info, ppf::Direction::Apply, stats, error));
        ASSERT_EQ(image.bytes(), expected) << "round " << round;
        ASSERT_TRUE(holds(l, image)) << "round " << round;

        ASSERT_TRUE(ppf::writePatch(l.patch, image, l.info, ppf::Direction::Undo, stats, error));
        Bytes restored = image.bytes();
        restored.resize(original.size());  // a grown image keeps its new length
        ASSERT_EQ(restored, original) << "round " << round;
    }
}

// An image stopped part-way may hold, in its validation block, the original
// byte or any byte a record writes there, even one a later record overwrites;
// anything else means another image.
TEST(Apply, InterruptedImageBlockAllowsOnlyBytesTheRecordsWrite) {
    const Bytes original = patternImage(0x9800, 7);
    const Bytes patch = PatchBuilder::v3()
                            .withUndo()
                            .blockFrom(original)
                            .recordOver(original, 0x9330, bytesOf("AAAA"))
                            .recordOver(original, 0x100, bytesOf("elsewhere"))
                            .recordOver(original, 0x9330, bytesOf("CCCC"))
                            .bytes();
    Loaded l;
    load(l, patch);
    struct Case {
        const char* name;
        ppf::Direction direction;
        std::function<Bytes()> image;
        bool ok;
        uint64_t difference;
    };
    auto with = [&](const char* text) {
        Bytes b = original;
        std::copy(text, text + 4, b.begin() + 0x9330);
        return b;
    };
    // "CCAA" mixes bytes of both records at 0x9330, and each byte is allowed on its own. In "CCZC"
    // the third byte comes from nowhere, giving 0x9332. No record writes 0x9700, so only the
    // original byte is accepted there, in either direction.
    const std::vector<Case> cases{
        {"untouched", ppf::Direction::Apply, [&] { return original; }, true, 0},
        {"first_record_written", ppf::Direction::Apply, [&] { return with("AAAA"); }, true, 0},
        {"half_of_the_last", ppf::Direction::Apply, [&] { return with("CCAA"); }, true, 0},
        {"finished", ppf::Direction::Apply, [&] { return with("CCCC"); }, true, 0},
        {"foreign_byte", ppf::Direction::Apply, [&] { return with("CCZC"); }, false, 0x9332},
        {"undo_half_way", ppf::Direction::Undo, [&] { Bytes b = with("CCCC"); b[0x9331] = original[0x9331]; return b; },
         true, 0},
        {"undo_foreign_byte", ppf::Direction::Undo, [&] { Bytes b = with("CCCC"); b[0x9700] ^= 1; return b; }, false,
         0x9700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ppf::MemoryFile image(c.image());
        ppf::Validation v;
        ppf::Error error;
        ASSERT_TRUE(ppf::validateInterruptedImage(l.patch, image, l.info, c.direction, v, error)) << error.message;
        EXPECT_EQ(v.blockOk, c.ok);
        if (!c.ok) {
            EXPECT_EQ(v.blockDifference, c.difference);
        }
    }
}
