// Raw CD sector codes: EDC, P and Q parity, checked against sectors a real
// mastering tool wrote.
//
// data/vcd_sectors.bin holds eight 2352-byte sectors cut from a Video CD image
// made by Debian's tools (ffmpeg 5.1, vcdimager 2.0.1):
//   ffmpeg -f lavfi -i testsrc=duration=1:size=352x288:rate=25
//          -f lavfi -i sine=duration=1 -target pal-vcd t.mpg   (one line)
//   vcdimager -t vcd2 t.mpg            # videocd.bin, 749 sectors
// namely sectors 0, 16, 17 and 150 (Mode 2 Form 1: an empty one, the volume
// descriptor, two directory/info sectors) and 300, 480, 482 and 554 (Form 2:
// padding, MPEG video, MPEG audio, an end sector). Every sector of that image
// passed isConsistent, and recompute left every one of them as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "ppf/sector.h"

using namespace ppf::cd;

namespace {

using Sector = std::vector<uint8_t>;

std::vector<Sector> masteredSectors() {
    std::ifstream in(QM_PPF_TEST_DATA "/vcd_sectors.bin", std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Sector> sectors;
    for (size_t at = 0; at + kSectorSize <= all.size(); at += kSectorSize) {
        sectors.emplace_back(all.begin() + at, all.begin() + at + kSectorSize);
    }
    return sectors;
}

Sector withHeader(uint8_t mode) {
    Sector s(kSectorSize, 0);
    s[0] = 0x00;
    for (int i = 1; i <= 10; ++i) s[i] = 0xFF;
    s[11] = 0x00;
    s[12] = 0x00;
    s[13] = 0x02;
    s[14] = 0x16;
    s[15] = mode;
    return s;
}

// A Mode 1 sector with random user data and codes from recompute.
Sector mode1Sector(uint32_t seed) {
    Sector s = withHeader(1);
    std::mt19937 rng(seed);
    for (size_t i = 16; i < 2064; ++i) s[i] = static_cast<uint8_t>(rng());
    recompute(s.data());
    return s;
}

// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1) = x^32 + x^31 + x^16 + x^15 + x^4
// + x^3 + x + 1, its low 32 coefficients bit-reversed.
constexpr uint32_t kReversedProduct = 0xD8018001u;

uint32_t storedLe32(const Sector& s, size_t at) {
    return s[at] | (s[at + 1] << 8) | (s[at + 2] << 16) | (uint32_t{s[at + 3]} << 24);
}

TEST(Sector, MasteredFixtureHasBothForms) {
    auto sectors = masteredSectors();
    ASSERT_EQ(sectors.size(), 8u);
    int form1 = 0, form2 = 0;
    for (const auto& s : sectors) {
        Kind k = classify(s.data());
        form1 += k == Kind::Mode2Form1;
        form2 += k == Kind::Mode2Form2;
    }
    EXPECT_EQ(form1, 4);
    EXPECT_EQ(form2, 4);
}

TEST(Sector, MasteredSectorsAreConsistentAndRecomputeReproducesThem) {
    for (const auto& s : masteredSectors()) {
        EXPECT_TRUE(isConsistent(s.data()));
        Sector copy = s;
        // Wipe every code byte first, so that recompute has to produce them.
        for (size_t i = 0; i < kSectorSize; ++i) {
            if (isCodeByte(classify(s.data()), i)) copy[i] = 0xA5;
        }
        EXPECT_FALSE(isConsistent(copy.data()));
        recompute(copy.data());
        EXPECT_EQ(copy, s);
    }
}

TEST(Sector, EdcMatchesTheStoredValue) {
    for (const auto& s : masteredSectors()) {
        Kind k = classify(s.data());
        EdcLayout layout = edcLayout(k);
        EXPECT_EQ(edc(s.data() + layout.coveredBegin, layout.coveredEnd - layout.coveredBegin),
                  storedLe32(s, layout.coveredEnd));
    }
    EXPECT_EQ(edc(nullptr, 0), 0u);
    const uint8_t zeros[16] = {};
    EXPECT_EQ(edc(zeros, sizeof zeros), 0u);  // start 0, no inversion
    // Unaligned lengths and starts give the same result as one byte at a time
    // (the table runs 8 bytes per step).
    auto s = masteredSectors()[1];
    for (size_t n : {1u, 7u, 9u, 2047u}) {
        uint32_t whole = edc(s.data() + 3, n);
        uint32_t bytewise = 0;
        // CRC of a concatenation: feed the bytes one by one through the
        // shift-register definition.
        for (size_t i = 0; i < n; ++i) {
            bytewise ^= s[3 + i];
            for (int b = 0; b < 8; ++b) bytewise = (bytewise >> 1) ^ ((bytewise & 1) ? kReversedProduct : 0);
        }
        EXPECT_EQ(whole, bytewise) << n;
    }
}

// A single changed byte anywhere a code covers is detected, in every form.
TEST(Sector, AnySingleChangedByteIsDetected) {
    std::vector<Sector> sectors = masteredSectors();
    sectors.push_back(mode1Sector(1));
    for (const auto& s : sectors) {
        const Kind kind = classify(s.data());
        ASSERT_TRUE(isConsistent(s.data()));
        // Mode 2 leaves the header (12..15) outside every code; Mode 1's EDC
        // covers it. The mode byte and the sync decide the kind itself.
        const size_t first = kind == Kind::Mode1 ? 12 : 16;
        for (size_t i = first; i < kSectorSize; ++i) {
            if (i == 15) continue;
            Sector changed = s;
            changed[i] ^= 0x01;
            ASSERT_EQ(classify(changed.data()), kind);
            EXPECT_FALSE(isConsistent(changed.data())) << kindName(kind) << " byte " << i;
        }
    }
}

TEST(Sector, RecomputeChangesOnlyCodeBytes) {
    std::vector<Sector> sectors = masteredSectors();
    sectors.push_back(mode1Sector(2));
    for (const auto& s : sectors) {
        const Kind kind = classify(s.data());
        Sector changed = s;
        changed[100] ^= 0x5A;
        changed[2000] ^= 0x33;
        Sector mended = changed;
        recompute(mended.data());
        EXPECT_TRUE(isConsistent(mended.data()));
        for (size_t i = 0; i < kSectorSize; ++i) {
            if (!isCodeByte(kind, i)) {
                ASSERT_EQ(mended[i], changed[i]) << kindName(kind) << " " << i;
            }
        }
        EXPECT_NE(mended, changed);
    }
}

TEST(Sector, Mode2HeaderCountsAsZeroForParity) {
    Sector s = masteredSectors()[1];
    s[12] = 0x12;
    s[13] = 0x34;
    s[14] = 0x56;
    EXPECT_TRUE(isConsistent(s.data()));
    Sector copy = s;
    recompute(copy.data());
    EXPECT_EQ(copy, s);
}

TEST(Sector, Form2WithoutEdcStaysWithout) {
    Sector s = masteredSectors()[5];
    ASSERT_EQ(classify(s.data()), Kind::Mode2Form2);
    std::memset(s.data() + 2348, 0, 4);
    EXPECT_TRUE(isConsistent(s.data()));
    s[500] ^= 0xFF;
    EXPECT_TRUE(isConsistent(s.data()));
    Sector copy = s;
    recompute(copy.data());
    EXPECT_EQ(copy, s);
}

TEST(Sector, NotDataSectorsAreLeftAlone) {
    std::mt19937 rng(7);
    Sector audio(kSectorSize);
    for (auto& b : audio) b = static_cast<uint8_t>(rng());
    Sector mode0 = withHeader(0);
    Sector mode3 = withHeader(3);
    Sector brokenSync = masteredSectors()[1];
    brokenSync[11] = 0x01;
    for (const Sector& s : {audio, mode0, mode3, brokenSync}) {
        EXPECT_EQ(classify(s.data()), Kind::NotData);
        EXPECT_TRUE(isConsistent(s.data()));
        Sector copy = s;
        recompute(copy.data());
        EXPECT_EQ(copy, s);
    }
}

TEST(Sector, CodeBytes) {
    struct Case {
        Kind kind;
        size_t offset;
        bool code;
    };
    const Case cases[] = {
        {Kind::Mode1, 2063, false},      {Kind::Mode1, 2064, true},
        {Kind::Mode1, 2067, true},       {Kind::Mode1, 2068, false},
        {Kind::Mode1, 2075, false},      {Kind::Mode1, 2076, true},
        {Kind::Mode1, 2351, true},       {Kind::Mode1, 15, false},
        {Kind::Mode2Form1, 2071, false}, {Kind::Mode2Form1, 2072, true},
        {Kind::Mode2Form1, 2075, true},  {Kind::Mode2Form1, 2076, true},
        {Kind::Mode2Form1, 2351, true},  {Kind::Mode2Form1, 18, false},
        {Kind::Mode2Form2, 2347, false}, {Kind::Mode2Form2, 2348, true},
        {Kind::Mode2Form2, 2351, true},  {Kind::Mode2Form2, 2076, false},
        {Kind::NotData, 2351, false},    {Kind::NotData, 2064, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isCodeByte(c.kind, c.offset), c.code) << kindName(c.kind) << " " << c.offset;
    }
}

TEST(Sector, Msf) {
    struct Case {
        uint64_t sector;
        Msf msf;
    };
    const Case cases[] = {{0, {0, 2, 0}}, {74, {0, 2, 74}}, {75, {0, 3, 0}},
                          {4350, {1, 0, 0}}, {449999 - 150, {99, 59, 74}}};
    for (const auto& c : cases) {
        Msf m = toMsf(c.sector);
        EXPECT_EQ(m.minute, c.msf.minute) << c.sector;
        EXPECT_EQ(m.second, c.msf.second) << c.sector;
        EXPECT_EQ(m.frame, c.msf.frame) << c.sector;
    }
}

}  // namespace
