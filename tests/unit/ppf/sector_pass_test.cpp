// The touched-sector pass: which sectors a patch touches, their state before
// and after, what -e recomputes, the code write, undo -e and the scan. The
// image is made of sectors a real mastering tool wrote (data/vcd_sectors.bin,
// see sector_test.cpp) plus a Mode 1 sector, audio and a protected sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "memory_file.h"
#include "patch_builder.h"
#include "ppf/apply.h"
#include "ppf/sector.h"
#include "ppf/image_scan.h"
#include "ppf/sector_plan.h"

using namespace ppftest;
using ppf::cd::kSectorSize;

namespace {

// Sector numbers of the test image.
enum : uint64_t {
    kMode1 = 0,
    kForm1 = 1,
    kForm2 = 2,
    kForm2NoEdc = 3,
    kAudio = 4,
    kProtected = 5,
    kForm1b = 6,
    kForm1c = 7,
    kSectors = 8,
};

Bytes mastered() {
    std::ifstream in(QM_PPF_TEST_DATA "/vcd_sectors.bin", std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes sectorOf(const Bytes& all, size_t n) {
    return Bytes(all.begin() + n * kSectorSize, all.begin() + (n + 1) * kSectorSize);
}

Bytes testImage() {
    const Bytes vcd = mastered();
    Bytes mode1 = sectorOf(vcd, 1);
    mode1[15] = 1;
    ppf::cd::recompute(mode1.data());
    Bytes form2NoEdc = sectorOf(vcd, 6);
    std::fill(form2NoEdc.begin() + 2348, form2NoEdc.end(), 0);
    Bytes audio = patternImage(kSectorSize, 9);
    Bytes protectedSector = sectorOf(vcd, 2);
    protectedSector[2073] ^= 0x40;  // a deliberately wrong EDC
    const Bytes parts[kSectors] = {mode1,           sectorOf(vcd, 1), sectorOf(vcd, 5), form2NoEdc,
                                   audio,           protectedSector,  sectorOf(vcd, 3), sectorOf(vcd, 0)};
    Bytes image;
    for (const Bytes& p : parts) image.insert(image.end(), p.begin(), p.end());
    return image;
}

uint64_t at(uint64_t sector, uint64_t offset) { return sector * kSectorSize + offset; }

// Records with the undo bytes a patch maker would record; longer changes
// become several records of up to 255 bytes.
Bytes patchOf(const Bytes& original, const std::vector<SimpleRecord>& recs) {
    PatchBuilder b = PatchBuilder::v3().withUndo();
    Bytes state = original;
    for (const auto& r : recs) {
        for (size_t from = 0; from < r.data.size(); from += 255) {
            const size_t n = std::min<size_t>(255, r.data.size() - from);
            const Bytes part(r.data.begin() + from, r.data.begin() + from + n);
            b.record(r.offset + from, part, slice(state, r.offset + from, n));
        }
        state = applyByHand(state, {r});
    }
    return b.bytes();
}

struct Loaded {
    ppf::MemoryFile patch;
    ppf::PatchInfo info;
    explicit Loaded(const Bytes& bytes) : patch(bytes) {
        ppf::Error error;
        EXPECT_TRUE(ppf::scanPatch(patch, info, error)) << error.message;
    }
};

ppf::CodePlan plan(Loaded& l, ppf::MemoryFile& image, ppf::CodeRule rule, bool checkHolding = false) {
    ppf::CodePlan p;
    ppf::Error error;
    EXPECT_TRUE(ppf::planSectorCodes(l.patch, image, l.info, rule, checkHolding, p, error))
        << error.message;
    return p;
}

// Writes the patch one way, then the planned codes: what ApplyPPF -e does.
void writeWithCodes(Loaded& l, ppf::MemoryFile& image, ppf::Direction direction,
                    const ppf::CodePlan& p) {
    ppf::WriteStats stats;
    ppf::Error error;
    ASSERT_TRUE(ppf::writePatch(l.patch, image, l.info, direction, stats, error)) << error.message;
    ppf::CodeWriteStats codes;
    ASSERT_TRUE(ppf::writeSectorCodes(image, p, codes, error)) << error.message;
    EXPECT_EQ(codes.sectors, p.mends.size());
    EXPECT_EQ(codes.changed, 0u);
}

std::vector<uint64_t> mendedSectors(const ppf::CodePlan& p) {
    std::vector<uint64_t> out;
    for (const auto& m : p.mends) out.push_back(m.sector);
    return out;
}

// Bytes of `sector` of `image` changed by `change`, as one record from the
// first to the last changed byte.
SimpleRecord changeIn(const Bytes& image, uint64_t sector,
                      const std::function<void(uint8_t*)>& change) {
    Bytes s = sectorOf(image, sector);
    Bytes before = s;
    change(s.data());
    size_t first = 0, last = kSectorSize;
    while (first < kSectorSize && s[first] == before[first]) ++first;
    while (last > first && s[last - 1] == before[last - 1]) --last;
    return {at(sector, first), Bytes(s.begin() + first, s.begin() + last), {}};
}

struct RuleCase {
    const char* name;
    std::function<std::vector<SimpleRecord>(const Bytes&)> records;
    uint64_t dataSectors;
    uint64_t staleAfter;
    std::vector<uint64_t> mended;
    uint64_t kept;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

std::vector<SimpleRecord> one(SimpleRecord r) { return {std::move(r)}; }

const RuleCase kRuleCases[] = {
    {"Mode1", [](const Bytes&) { return one({at(kMode1, 100), bytesOf("new"), {}}); }, 1, 1,
     {kMode1}, 0},
    {"Form1", [](const Bytes&) { return one({at(kForm1, 24), bytesOf("form one"), {}}); }, 1, 1,
     {kForm1}, 0},
    {"Form2WithEdc", [](const Bytes&) { return one({at(kForm2, 2000), bytesOf("two"), {}}); }, 1,
     1, {kForm2}, 0},
    {"Form2WithoutEdc",
     [](const Bytes&) { return one({at(kForm2NoEdc, 2000), bytesOf("none"), {}}); }, 1, 0, {}, 0},
    {"Audio", [](const Bytes&) { return one({at(kAudio, 5), bytesOf("music"), {}}); }, 0, 0, {}, 0},
    {"StraddlesTwoSectors",
     [](const Bytes& image) {
         // The last 10 bytes of one sector (Q parity) and the first 40 of
         // the next (sync and header unchanged, subheader and data new).
         Bytes data = slice(image, at(kForm1b, kSectorSize - 10), 50);
         for (size_t i = 0; i < 10; ++i) data[i] ^= 0x11;
         for (size_t i = 10 + 20; i < 50; ++i) data[i] ^= 0x22;
         return one({at(kForm1b, kSectorSize - 10), data, {}});
     },
     2, 2, {kForm1b, kForm1c}, 0},
    {"InconsistentBeforeKeepsItsCodes",
     [](const Bytes&) { return one({at(kProtected, 300), bytesOf("protected"), {}}); }, 1, 1, {},
     1},
    {"PatchCarriesCorrectCodes",
     [](const Bytes& image) {
         return one(changeIn(image, kForm1, [](uint8_t* s) {
             std::memcpy(s + 500, "already mended", 14);
             ppf::cd::recompute(s);
         }));
     },
     1, 0, {}, 0},
    {"RecordWritesCodeBytesOnly",
     [](const Bytes&) { return one({at(kForm1, 2100), bytesOf("parity"), {}}); }, 1, 1, {kForm1},
     0},
    {"OverlappingRecordsInOneSector",
     [](const Bytes&) {
         return std::vector<SimpleRecord>{{at(kMode1, 200), bytesOf("aaaaaaaa"), {}},
                                          {at(kMode1, 204), bytesOf("bb"), {}},
                                          {at(kForm2, 30), bytesOf("c"), {}}};
     },
     2, 2, {kMode1, kForm2}, 0},
};

class Rule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rule, ReportsMendsOnlyCodeBytesAndUndoRestores) {
    const RuleCase& c = GetParam();
    const Bytes original = testImage();
    const auto recs = c.records(original);
    Loaded l(patchOf(original, recs));
    ppf::MemoryFile image(original);

    const ppf::CodePlan applyPlan = plan(l, image, ppf::CodeRule::Apply);
    EXPECT_EQ(applyPlan.dataSectors, c.dataSectors);
    EXPECT_EQ(applyPlan.staleAfter, c.staleAfter);
    EXPECT_EQ(mendedSectors(applyPlan), c.mended);
    EXPECT_EQ(applyPlan.kept, c.kept);
    EXPECT_EQ(image.bytes(), original);  // planning writes nothing

    writeWithCodes(l, image, ppf::Direction::Apply, applyPlan);
    const Bytes patched = applyByHand(original, recs);
    for (size_t i = 0; i < patched.size(); ++i) {
        if (image.bytes()[i] == patched[i]) continue;
        const uint64_t s = i / kSectorSize;
        ASSERT_NE(std::find(c.mended.begin(), c.mended.end(), s), c.mended.end()) << i;
        ASSERT_TRUE(ppf::cd::isCodeByte(ppf::cd::classify(patched.data() + s * kSectorSize),
                                        i % kSectorSize))
            << i;
    }
    for (uint64_t s : c.mended) EXPECT_TRUE(ppf::cd::isConsistent(image.bytes().data() + s * kSectorSize));
    EXPECT_EQ(ppf::cd::isConsistent(image.bytes().data() + kProtected * kSectorSize), false);

    // The image holds the patch, with -e's codes where records wrote others.
    const ppf::CodePlan holding = plan(l, image, ppf::CodeRule::Undo, true);
    EXPECT_TRUE(holding.holdsExceptCodes);
    writeWithCodes(l, image, ppf::Direction::Undo, holding);
    EXPECT_EQ(image.bytes(), original);
}

INSTANTIATE_TEST_SUITE_P(Sectors, Rule, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SectorPass, AlreadyPatchedMendsWhatIsStaleNow) {
    const Bytes original = testImage();
    const std::vector<SimpleRecord> recs = {{at(kForm1, 2100), bytesOf("parity"), {}},
                                            {at(kProtected, 40), bytesOf("x"), {}}};
    Loaded l(patchOf(original, recs));
    ppf::MemoryFile image(original);
    writeWithCodes(l, image, ppf::Direction::Apply, plan(l, image, ppf::CodeRule::Apply));

    // The record's own parity bytes were replaced: the exact check sees a
    // difference, the check that knows -e's codes does not.
    ppf::Holding exact;
    ppf::Error error;
    ASSERT_TRUE(ppf::imageHoldsPatch(l.patch, image, l.info, exact, error));
    EXPECT_FALSE(exact.holds);
    EXPECT_TRUE(plan(l, image, ppf::CodeRule::Apply, true).holdsExceptCodes);

    // Now the protected sector is stale and its state before is unknown.
    const ppf::CodePlan present = plan(l, image, ppf::CodeRule::AlreadyPatched);
    EXPECT_EQ(present.dataSectors, 2u);
    EXPECT_EQ(mendedSectors(present), std::vector<uint64_t>{kProtected});

    // A difference in data is not explained by codes, nor is a fresh image.
    Bytes other = image.bytes();
    other[at(kForm1, 1100)] ^= 1;
    ppf::MemoryFile changed(other);
    EXPECT_FALSE(plan(l, changed, ppf::CodeRule::Apply, true).holdsExceptCodes);
    ppf::MemoryFile fresh(original);
    EXPECT_FALSE(plan(l, fresh, ppf::CodeRule::Apply, true).holdsExceptCodes);
}

TEST(SectorPass, UndoKeepsAProtectedSectorThePatchMadeConsistent) {
    // The patch turns a deliberately wrong sector into a consistent one
    // (its maker recomputed every sector); undo -e must give back the
    // wrong codes, not mend them.
    const Bytes original = testImage();
    const auto recs = one(changeIn(original, kProtected, [](uint8_t* s) {
        s[400] ^= 0xFF;
        ppf::cd::recompute(s);
    }));
    Loaded l(patchOf(original, recs));
    ppf::MemoryFile image(original);
    const ppf::CodePlan applyPlan = plan(l, image, ppf::CodeRule::Apply);
    EXPECT_EQ(applyPlan.staleAfter, 0u);
    writeWithCodes(l, image, ppf::Direction::Apply, applyPlan);
    const ppf::CodePlan undoPlan = plan(l, image, ppf::CodeRule::Undo);
    EXPECT_TRUE(undoPlan.mends.empty());
    EXPECT_EQ(undoPlan.kept, 1u);
    writeWithCodes(l, image, ppf::Direction::Undo, undoPlan);
    EXPECT_EQ(image.bytes(), original);
}

TEST(SectorPass, ReadsOnlyTouchedSectors) {
    // A patch into one sector of a large image reads that sector, not the image.
    Bytes original = testImage();
    original.resize(kSectorSize * 4000, 0);
    Loaded l(patchOf(original, one({at(kForm1, 30), bytesOf("abc"), {}})));
    ppf::MemoryFile image(original);
    const uint64_t readsBefore = image.reads();
    const ppf::CodePlan p = plan(l, image, ppf::CodeRule::Apply);
    EXPECT_EQ(p.mends.size(), 1u);
    EXPECT_LE(image.reads() - readsBefore, 2u);
}

TEST(SectorPass, CodeWriteLeavesASectorChangedSinceThePlan) {
    const Bytes original = testImage();
    Loaded l(patchOf(original, one({at(kForm1, 30), bytesOf("abc"), {}})));
    ppf::MemoryFile image(original);
    const ppf::CodePlan p = plan(l, image, ppf::CodeRule::Apply);
    ppf::WriteStats stats;
    ppf::Error error;
    ASSERT_TRUE(ppf::writePatch(l.patch, image, l.info, ppf::Direction::Apply, stats, error));
    image.bytes()[at(kForm1, 1000)] ^= 1;  // someone else wrote meanwhile
    const Bytes meanwhile = image.bytes();
    ppf::CodeWriteStats codes;
    ASSERT_TRUE(ppf::writeSectorCodes(image, p, codes, error));
    EXPECT_EQ(codes.sectors, 0u);
    EXPECT_EQ(codes.changed, 1u);
    EXPECT_EQ(image.bytes(), meanwhile);
}

TEST(SectorPass, NonRawImageHasNoDataSectors) {
    const Bytes iso = patternImage(2048 * 40, 3);
    Loaded l(patchOf(iso, one({2048 * 17 + 5, bytesOf("iso"), {}})));
    ppf::MemoryFile image(iso);
    const ppf::CodePlan p = plan(l, image, ppf::CodeRule::Apply);
    EXPECT_EQ(p.dataSectors, 0u);
    EXPECT_TRUE(p.mends.empty());
}

// An image with holes: nextDataAt names where each zero stretch ends, as a
// sparse file's system tells it, and every read is kept.
class SparseImage : public ppf::MemoryFile {
public:
    SparseImage(Bytes bytes, std::vector<std::pair<uint64_t, uint64_t>> holes)
        : MemoryFile(std::move(bytes)), holes_(std::move(holes)) {}
    uint64_t nextDataAt(uint64_t offset) override {
        for (const auto& h : holes_)
            if (offset >= h.first && offset < h.second) return h.second;
        return offset;
    }
    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got, std::string& error) override {
        read_.push_back({offset, count});
        return MemoryFile::readAt(offset, buffer, count, got, error);
    }
    bool readInto(uint64_t from, uint64_t to) const {
        for (const auto& r : read_)
            if (r.first < to && r.first + r.second > from) return true;
        return false;
    }

private:
    std::vector<std::pair<uint64_t, uint64_t>> holes_;
    std::vector<std::pair<uint64_t, uint64_t>> read_;
};

// Many copies of the test image's sectors, then a hole of zeros.
constexpr uint64_t kCopies = 24;
constexpr uint64_t kHoleFirst = kSectors * kCopies;
constexpr uint64_t kHoleSectors = 16;

Bytes manySectors() {
    const Bytes one = testImage();
    Bytes image;
    for (uint64_t c = 0; c < kCopies; ++c) image.insert(image.end(), one.begin(), one.end());
    image.resize(image.size() + kHoleSectors * kSectorSize, 0);
    return image;
}

// Records of every kind the pass tells apart, over most sectors: a few data
// bytes, a record across a sector boundary, one into the EDC, one into the
// kind bytes, and in the hole a sync and header (a new data sector) or data.
std::vector<SimpleRecord> manyRecords(const Bytes& image) {
    std::mt19937 random(7);
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(random());
        return b;
    };
    std::vector<SimpleRecord> recs;
    for (uint64_t s = 0; s < kHoleFirst; ++s) {
        // (Across the boundary of a Form 2 sector without EDC the record
        // would write part of the EDC field and -e the rest, which no undo
        // can take back.)
        const unsigned pick = random() % 5;
        switch (pick == 1 && s % kSectors == kForm2NoEdc ? 0 : pick) {
        case 0: recs.push_back({at(s, 24 + random() % 2000), bytes(1 + random() % 4), {}}); break;
        case 1: recs.push_back({at(s, kSectorSize - 3), bytes(6), {}}); break;
        case 2: recs.push_back({at(s, 2072), bytes(3), {}}); break;
        case 3: recs.push_back({at(s, 15), bytes(1), {}}); break;
        default:
            recs.push_back({at(s, 100), bytes(2), {}});
            recs.push_back({at(s, 900), bytes(4), {}});
        }
    }
    const Bytes header = slice(image, at(kMode1, 0), 16);
    for (uint64_t s = kHoleFirst; s < kHoleFirst + kHoleSectors; s += 2) {
        recs.push_back({at(s, 0), header, {}});
        recs.push_back({at(s + 1, 40), bytes(3), {}});
    }
    return recs;
}

void expectSamePlan(const ppf::CodePlan& a, const ppf::CodePlan& b) {
    EXPECT_EQ(a.dataSectors, b.dataSectors);
    EXPECT_EQ(a.staleBefore, b.staleBefore);
    EXPECT_EQ(a.staleAfter, b.staleAfter);
    EXPECT_EQ(a.kept, b.kept);
    EXPECT_EQ(a.reshaped, b.reshaped);
    EXPECT_EQ(a.holdsExceptCodes, b.holdsExceptCodes);
    ASSERT_EQ(a.mends.size(), b.mends.size());
    for (size_t i = 0; i < a.mends.size(); ++i) {
        EXPECT_EQ(a.mends[i].sector, b.mends[i].sector);
        EXPECT_EQ(a.mends[i].fingerprint, b.mends[i].fingerprint);
        EXPECT_EQ(a.mends[i].rangeCount, b.mends[i].rangeCount);
    }
    ASSERT_EQ(a.ranges.size(), b.ranges.size());
    for (size_t i = 0; i < a.ranges.size(); ++i) {
        EXPECT_EQ(a.ranges[i].offset, b.ranges[i].offset);
        EXPECT_EQ(a.ranges[i].count, b.ranges[i].count);
    }
    EXPECT_EQ(a.bytes, b.bytes);
}

ppf::CodePlan planIn(Loaded& l, ppf::File& image, ppf::CodeRule rule, bool checkHolding, size_t window) {
    ppf::CodePlan p;
    ppf::Error error;
    EXPECT_TRUE(ppf::planSectorCodes(l.patch, image, l.info, rule, checkHolding, p, error, window))
        << error.message;
    return p;
}

// Windows far smaller than the patch's touches (one touch, a few, a sector's
// worth) plan exactly what one window over all of them plans, for records in
// order and out of order (shuffled, some written twice, many into one
// sector: a bucket larger than a window), for every rule, and the apply -e
// and undo -e round trip gives the original back.
TEST(SectorPass, WindowsPlanWhatOneWindowPlans) {
    const Bytes original = manySectors();
    std::vector<SimpleRecord> inOrder = manyRecords(original);
    std::vector<SimpleRecord> shuffled = inOrder;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    for (int k = 0; k < 40; ++k) shuffled.push_back({at(kForm1 + kSectors * 3, 200 + k), bytesOf("xy"), {}});
    shuffled.push_back(shuffled[5]);
    for (const std::vector<SimpleRecord>* recs : {&inOrder, &shuffled}) {
        Loaded l(patchOf(original, *recs));
        ASSERT_EQ(l.info.ordered, recs == &inOrder);
        const Bytes patched = applyByHand(original, *recs);
        for (size_t window : {size_t{1}, size_t{7}, size_t{100}}) {
            SCOPED_TRACE("window " + std::to_string(window) + (recs == &inOrder ? ", in order" : ""));
            ppf::MemoryFile before(original), after(patched);
            const ppf::CodePlan all = planIn(l, before, ppf::CodeRule::Apply, false, 1u << 30);
            EXPECT_GT(all.mends.size(), 30u);
            EXPECT_GT(all.reshaped, 0u);
            expectSamePlan(planIn(l, before, ppf::CodeRule::Apply, true, window), 
                           planIn(l, before, ppf::CodeRule::Apply, true, 1u << 30));
            const ppf::CodePlan windowed = planIn(l, before, ppf::CodeRule::Apply, false, window);
            expectSamePlan(windowed, all);
            expectSamePlan(planIn(l, after, ppf::CodeRule::AlreadyPatched, false, window),
                           planIn(l, after, ppf::CodeRule::AlreadyPatched, false, 1u << 30));

            ppf::MemoryFile image(original);
            writeWithCodes(l, image, ppf::Direction::Apply, windowed);
            const ppf::CodePlan undoAll = planIn(l, image, ppf::CodeRule::Undo, true, 1u << 30);
            const ppf::CodePlan undo = planIn(l, image, ppf::CodeRule::Undo, true, window);
            expectSamePlan(undo, undoAll);
            EXPECT_TRUE(undo.holdsExceptCodes);
            writeWithCodes(l, image, ppf::Direction::Undo, undo);
            EXPECT_TRUE(image.bytes() == original);
        }
    }
}

// Sectors in a hole that starts a run of touched sectors are not read, and
// the plan is the same as on the image read in full: the sync and header
// written into the hole make new, stale data sectors there.
TEST(SectorPass, HoleSectorsAreNotRead) {
    const Bytes original = manySectors();
    const std::vector<SimpleRecord> recs = manyRecords(original);
    Loaded l(patchOf(original, recs));
    const uint64_t hole = at(kHoleFirst, 0), holeEnd = at(kHoleFirst + kHoleSectors, 0);
    static_assert(kHoleFirst % 64 == 0, "the hole starts a batch of the pass");
    for (size_t window : {size_t{5}, ppf::kSectorWindowTouches}) {
        SCOPED_TRACE("window " + std::to_string(window));
        // The hole starts part-way into the last sector before it: that
        // sector is read whole.
        SparseImage sparse(original, {{hole - 100, holeEnd}});
        ppf::MemoryFile full(original);
        const ppf::CodePlan p = planIn(l, sparse, ppf::CodeRule::Apply, false, window);
        expectSamePlan(p, planIn(l, full, ppf::CodeRule::Apply, false, window));
        EXPECT_TRUE(sparse.readInto(hole - kSectorSize, hole));
        if (window == ppf::kSectorWindowTouches) EXPECT_FALSE(sparse.readInto(hole, holeEnd));
        EXPECT_GE(p.reshaped, kHoleSectors / 2);
    }
}

TEST(SectorPass, ScanCountsKindsAndListsStaleSectors) {
    Bytes image = testImage();
    // Many stale sectors: more than the list holds.
    const Bytes stale = sectorOf(image, kProtected);
    for (int i = 0; i < 30; ++i) image.insert(image.end(), stale.begin(), stale.end());
    image.push_back(0x42);  // a tail shorter than a sector
    for (unsigned threads : {1u, 3u}) {
        ppf::MemoryFile file(image);
        ppf::ScanResult r;
        ppf::Error error;
        ASSERT_TRUE(ppf::scanImage(file, threads, r, error)) << error.message;
        EXPECT_EQ(r.sectors, kSectors + 30);
        EXPECT_EQ(r.tailBytes, 1u);
        EXPECT_EQ(r.kinds[0], 1u);
        EXPECT_EQ(r.kinds[1], 1u);
        EXPECT_EQ(r.kinds[2], 4u + 30);
        EXPECT_EQ(r.kinds[3], 2u);
        EXPECT_EQ(r.stale, 31u);
        ASSERT_EQ(r.firstStale.size(), ppf::kScanListed);
        EXPECT_EQ(r.firstStale[0], kProtected);
        EXPECT_EQ(r.firstStale[1], kSectors);
        EXPECT_EQ(r.firstStale.back(), kSectors + 18);
    }
    ppf::MemoryFile broken(image);
    broken.failReads(true);
    ppf::ScanResult r;
    ppf::Error error;
    EXPECT_FALSE(ppf::scanImage(broken, 2, r, error));
    EXPECT_EQ(error.kind, ppf::ErrorKind::ImageRead);
}

}  // namespace
