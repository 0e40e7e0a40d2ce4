// Making patches with the library: round trips through the library's apply,
// validation and undo; the least size of the record placement, proved
// against an exhaustive search on small cases and against a plain dynamic
// program on larger ones; the bounded window on very long stretches; the
// refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "ppf/make.h"
#include "make_support.h"
#include "patch_builder.h"

using namespace ppftest;

namespace {

struct RoundTripCase {
    const char* name;
    std::function<Bytes()> original;
    std::function<Bytes(Bytes)> modify;
};
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

Bytes put(Bytes b, uint64_t at, const Bytes& what) {
    if (at + what.size() > b.size()) b.resize(at + what.size(), 0);
    std::copy(what.begin(), what.end(), b.begin() + static_cast<long>(at));
    return b;
}

// Flips `count` bytes from `at` on.
Bytes flip(Bytes b, uint64_t at, size_t count) {
    for (size_t i = 0; i < count; ++i) b[at + i] ^= static_cast<uint8_t>(0x5A + i);
    return b;
}

const Bytes kImage = patternImage(0x9800, 7);

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ApplyValidateAndUndoInEveryLayout) {
    const Bytes original = GetParam().original();
    const Bytes modified = GetParam().modify(original);
    for (bool undo : {true, false}) {
        for (bool block : {true, false}) {
            for (uint8_t type : {uint8_t{0}, uint8_t{1}}) {
                SCOPED_TRACE(std::string("undo ") + (undo ? "on" : "off") + ", block " +
                             (block ? "on" : "off") + ", type " + std::to_string(type));
                ppf::MakeOptions options;
                options.undoData = undo;
                options.blockCheck = block;
                options.imageType = type;
                checkRoundTrip(original, modified, options);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, RoundTrip,
    ::testing::Values(
        RoundTripCase{"change_at_offset_0", [] { return kImage; },
                      [](Bytes b) { return flip(b, 0, 3); }},
        RoundTripCase{"change_at_the_last_byte", [] { return kImage; },
                      [](Bytes b) { return flip(b, b.size() - 1, 1); }},
        RoundTripCase{"inside_both_validation_blocks", [] { return kImage; },
                      [](Bytes b) { return flip(flip(b, 0x9320 + 10, 40), 0x80A0 + 1000, 30); }},
        RoundTripCase{"runs_longer_than_255_bytes", [] { return kImage; },
                      [](Bytes b) { return flip(flip(flip(b, 100, 256), 2000, 510), 5000, 1021); }},
        RoundTripCase{"gaps_of_1_to_20_equal_bytes",
                      [] { return kImage; },
                      [](Bytes b) {
                          uint64_t at = 300;
                          for (size_t gap = 1; gap <= 20; ++gap) {
                              b = flip(b, at, 200 + gap * 3);
                              at += 200 + gap * 3 + gap;
                          }
                          return b;
                      }},
        RoundTripCase{"longer_modified_with_zeros", [] { return kImage; },
                      [](Bytes b) {
                          b = flip(b, b.size() - 4, 2);
                          b.resize(b.size() + 700, 0);
                          b[b.size() - 300] = 1;
                          return b;
                      }},
        RoundTripCase{"empty_original_grows", [] { return Bytes{}; },
                      [](Bytes) { return bytesOf("new"); }},
        RoundTripCase{"short_original_has_no_block", [] { return patternImage(600, 1); },
                      [](Bytes b) { return flip(b, 10, 5); }},
        RoundTripCase{"many_scattered_changes", [] { return kImage; },
                      [](Bytes b) {
                          std::mt19937 random(5);
                          for (int i = 0; i < 300; ++i) b[random() % b.size()] ^= 0xFF;
                          return b;
                      }}));

TEST(Make, HeaderDescriptionAndTrailer) {
    ppf::MakeOptions options;
    const std::string text = "Fan translation 1.2";
    std::copy(text.begin(), text.end(), options.description.begin());
    options.hasDiz = true;
    options.diz = "Made for testing\r\nsecond line";
    const Bytes modified = flip(kImage, 0x100, 4);
    const Bytes patch = makeOrFail(kImage, modified, options);
    ASSERT_GE(patch.size(), 60u + 1024);
    EXPECT_EQ(Bytes(patch.begin(), patch.begin() + 6), bytesOf(std::string("PPF30\x02", 6)));
    EXPECT_EQ(std::string(patch.begin() + 6, patch.begin() + 56), text + std::string(50 - text.size(), ' '));
    EXPECT_EQ(patch[56], 0);  // BIN
    EXPECT_EQ(patch[57], 1);  // block check
    EXPECT_EQ(patch[58], 1);  // undo data
    EXPECT_EQ(patch[59], 0);
    EXPECT_EQ(slice(patch, 60, 1024), slice(kImage, 0x9320, 1024));
    // One record of 4 bytes with undo, then the trailer with the text's length.
    const Bytes record = slice(patch, 1084, 9 + 8);
    EXPECT_EQ(record, put(put(bytesOf(std::string("\x00\x01\0\0\0\0\0\0\x04", 9)), 9, slice(modified, 0x100, 4)),
                          13, slice(kImage, 0x100, 4)));
    const std::string tail(patch.begin() + 1084 + 17, patch.end());
    EXPECT_EQ(tail, "@BEGIN_FILE_ID.DIZ" + options.diz + "@END_FILE_ID.DIZ" +
                        std::string("\x1D\x00", 2));

    ppf::MemoryFile file(patch);
    ppf::PatchInfo info;
    ppf::Error error;
    ASSERT_TRUE(ppf::scanPatch(file, info, error)) << error.message;
    EXPECT_TRUE(info.hasDiz);
    EXPECT_EQ(info.diz, options.diz);
    EXPECT_EQ(info.dizLength, ppf::DizLength::TextOnly);
}

TEST(Make, GiImageTakesItsBlockAt0x80A0) {
    ppf::MakeOptions options;
    options.imageType = 1;
    const Bytes patch = makeOrFail(kImage, flip(kImage, 5, 1), options);
    EXPECT_EQ(patch[56], 1);
    EXPECT_EQ(slice(patch, 60, 1024), slice(kImage, 0x80A0, 1024));
}

TEST(Make, Refusals) {
    ppf::MakeOptions options;
    struct Refusal {
        const char* name;
        Bytes original, modified;
        ppf::MakeFailure failure;
    } cases[] = {
        {"shorter", kImage, Bytes(kImage.begin(), kImage.end() - 1), ppf::MakeFailure::Shorter},
        {"identical", kImage, kImage, ppf::MakeFailure::Identical},
        {"both_empty", {}, {}, ppf::MakeFailure::Identical},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ppf::MemoryFile original(c.original), modified(c.modified), patch;
        ppf::MakeStats stats;
        ppf::MakeError error;
        EXPECT_FALSE(ppf::makePatch(original, modified, patch, options, stats, error));
        EXPECT_EQ(error.failure, c.failure);
        EXPECT_FALSE(error.message.empty());
    }
    // prepare() alone finds a shorter image before anything is written.
    ppf::MemoryFile original(kImage), modified(Bytes(10, 1));
    ppf::PatchMaker maker(original, modified, options);
    ppf::MakeError error;
    EXPECT_FALSE(maker.prepare(error));
    EXPECT_EQ(error.failure, ppf::MakeFailure::Shorter);
}

TEST(Make, ReadAndWriteFailuresSayWhichFile) {
    ppf::MakeOptions options;
    const Bytes modified = flip(kImage, 0x20, 4);
    {
        ppf::MemoryFile original(kImage), changed(modified), patch;
        original.failReads(true);
        ppf::MakeStats stats;
        ppf::MakeError error;
        EXPECT_FALSE(ppf::makePatch(original, changed, patch, options, stats, error));
        EXPECT_EQ(error.failure, ppf::MakeFailure::OriginalRead);
    }
    {
        ppf::MemoryFile original(kImage), changed(modified), patch;
        changed.failReads(true);
        ppf::MakeStats stats;
        ppf::MakeError error;
        EXPECT_FALSE(ppf::makePatch(original, changed, patch, options, stats, error));
        EXPECT_EQ(error.failure, ppf::MakeFailure::ModifiedRead);
    }
    {
        ppf::MemoryFile original(kImage), changed(modified), patch(Bytes{}, 1000);  // a full disk
        ppf::MakeStats stats;
        ppf::MakeError error;
        EXPECT_FALSE(ppf::makePatch(original, changed, patch, options, stats, error));
        EXPECT_EQ(error.failure, ppf::MakeFailure::PatchWrite);
        EXPECT_NE(error.message.find("no space"), std::string::npos) << error.message;
    }
}

// Every sequence of records in ascending order without overlaps, each
// 1..maxLength bytes, that covers every changed byte: the least total size.
uint64_t exhaustiveLeast(const std::vector<bool>& changed, size_t at, unsigned header,
                         unsigned perByte, unsigned maxLength) {
    if (at == changed.size()) return 0;
    uint64_t best = UINT64_MAX;
    if (!changed[at]) best = exhaustiveLeast(changed, at + 1, header, perByte, maxLength);
    for (size_t length = 1; length <= maxLength && at + length <= changed.size(); ++length) {
        const uint64_t rest = exhaustiveLeast(changed, at + length, header, perByte, maxLength);
        best = std::min(best, header + perByte * length + rest);
    }
    return best;
}

// Checks that `spans` cover exactly what a valid patch may: every changed
// byte, ascending, no overlaps, lengths 1..maxLength, within the bytes.
void expectValidCover(const std::vector<ppf::Span>& spans, const std::vector<bool>& changed,
                      unsigned maxLength) {
    std::vector<bool> covered(changed.size(), false);
    uint64_t end = 0;
    for (const auto& s : spans) {
        ASSERT_GE(s.offset, end) << "records overlap or are out of order";
        ASSERT_GE(s.length, 1u);
        ASSERT_LE(s.length, maxLength);
        ASSERT_LE(s.offset + s.length, changed.size());
        for (uint64_t i = s.offset; i < s.offset + s.length; ++i) covered[i] = true;
        end = s.offset + s.length;
    }
    for (size_t i = 0; i < changed.size(); ++i) {
        if (changed[i]) {
            ASSERT_TRUE(covered[i]) << "changed byte " << i << " is not covered";
        }
    }
}

// All patterns of changed and equal bytes up to 9 long, with record costs
// scaled down so that splitting at the longest record, bridging gaps and
// separating stretches all occur.
TEST(Placement, LeastSizeAgainstExhaustiveSearch) {
    struct Costs {
        unsigned header, perByte, maxLength;
    } costs[] = {{9, 1, 3}, {9, 2, 4}, {3, 1, 3}, {3, 2, 2}, {4, 1, 4}, {9, 2, 255}};
    for (const auto& c : costs) {
        ppf::RecordPlanner planner(c.perByte, c.maxLength, c.header);
        for (size_t n = 1; n <= 9; ++n) {
            for (uint32_t mask = 0; mask < (1u << n); ++mask) {
                std::vector<bool> changed(n);
                Bytes from(n, 0), to(n, 0);
                for (size_t i = 0; i < n; ++i) {
                    changed[i] = (mask >> i) & 1;
                    to[i] = changed[i] ? 1 : 0;
                }
                std::vector<ppf::Span> spans;
                planner.plan(from.data(), to.data(), n, n, 0, spans);
                SCOPED_TRACE("header " + std::to_string(c.header) + ", per byte " +
                             std::to_string(c.perByte) + ", longest " + std::to_string(c.maxLength) +
                             ", pattern " + std::to_string(mask) + " of " + std::to_string(n));
                expectValidCover(spans, changed, c.maxLength);
                ASSERT_EQ(planner.size(spans), exhaustiveLeast(changed, 0, c.header, c.perByte, c.maxLength));
            }
        }
    }
}

// Bytes past the original's end count as changed even where they are zero.
TEST(Placement, BytesPastTheOriginalAlwaysCount) {
    ppf::RecordPlanner planner(2);
    const Bytes from(10, 0), to(10, 0);
    std::vector<ppf::Span> spans;
    planner.plan(from.data(), to.data(), 10, 6, 100, spans);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].offset, 106u);
    EXPECT_EQ(spans[0].length, 4u);
}

// The whole engine with 255-byte records on random pairs with long runs and
// short gaps: the patch's records take exactly the least size.
TEST(Placement, EnginePatchesAreLeastOnRandomPairs) {
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        Bytes original = patternImage(4096 + round * 37, static_cast<uint8_t>(round));
        Bytes modified = original;
        for (size_t at = random() % 64; at < modified.size();) {
            const size_t run = 1 + random() % (round % 3 == 0 ? 700 : 40);
            for (size_t i = at; i < std::min(modified.size(), at + run); ++i) modified[i] ^= 1 + random() % 255;
            at += run + 1 + random() % 20;
        }
        if (round % 4 == 1) modified.resize(modified.size() + random() % 600, 0);
        for (bool undo : {true, false}) {
            ppf::MakeOptions options;
            options.undoData = undo;
            options.blockCheck = false;
            const Bytes patch = makeOrFail(original, modified, options);
            const uint64_t records = patch.size() - 60;
            ASSERT_EQ(records, leastRecordBytes(original, modified, undo ? 2 : 1)) << "round " << round;
        }
    }
}

// A stretch of changes up to 1 MiB long is placed exactly; a longer one
// window by window, within 0.1% of the least size over the stretch.
TEST(Placement, LongStretchesStayWithinATenthOfAPercent) {
    // Runs of 1 to 300 changed bytes, gaps of 1 to 4 equal ones: with undo
    // data a single stretch from the first change to the last.
    auto stretch = [](size_t length, uint32_t seed) {
        Bytes original(length + 64, 0x11), modified = original;
        std::mt19937 random(seed);
        size_t at = 32;
        while (at < 32 + length) {
            const size_t run = std::min<size_t>(1 + random() % 300, 32 + length - at);
            std::fill(modified.begin() + static_cast<long>(at), modified.begin() + static_cast<long>(at + run), 0x22);
            at += run;
            if (at + 6 >= 32 + length) {
                std::fill(modified.begin() + static_cast<long>(at), modified.begin() + static_cast<long>(32 + length), 0x22);
                break;
            }
            at += 1 + random() % 4;
        }
        return std::make_pair(original, modified);
    };
    for (auto [length, exact] : {std::pair<size_t, bool>{ppf::kExactStretch, true},
                                 std::pair<size_t, bool>{3 * ppf::kExactStretch + 12345, false}}) {
        auto [original, modified] = stretch(length, static_cast<uint32_t>(length));
        ppf::RecordPlanner planner(2);
        std::vector<ppf::Span> spans;
        planner.plan(original.data(), modified.data(), original.size(), original.size(), 0, spans);
        const uint64_t least = planner.size(spans);
        ppf::MakeOptions options;
        options.blockCheck = false;
        const Bytes patch = makeOrFail(original, modified, options);
        const uint64_t made = patch.size() - 60;
        SCOPED_TRACE("stretch of " + std::to_string(length) + " bytes");
        if (exact) {
            EXPECT_EQ(made, least);
        } else {
            EXPECT_GE(made, least);
            EXPECT_LE(static_cast<double>(made), least * 1.001);
        }
    }
}

}  // namespace
