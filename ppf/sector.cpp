#include "ppf/sector.h"

#include "ppf/bytes.h"

#include <array>
#include <cstring>

namespace ppf::cd {

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Offsets within a sector.
constexpr size_t kModeByte = 15;
constexpr size_t kSubmodeByte = 18;
constexpr uint8_t kForm2Bit = 0x20;
constexpr size_t kMode1EdcAt = 2064;
constexpr size_t kForm1EdcAt = 2072;
constexpr size_t kForm2EdcAt = 2348;
constexpr size_t kParityFrom = 12;   // P and Q cover the bytes from here
constexpr size_t kPParityAt = 2076;  // 172 bytes of P parity
constexpr size_t kQParityAt = 2248;  // 104 bytes of Q parity

// The Reed-Solomon product code, counted from kParityFrom: P works on 26 rows
// of 86 bytes (24 data rows, then the two parity rows), Q on 26 diagonals of
// 16-bit words through the 1118 words that P covers, plus two parity words.
constexpr size_t kPRow = 86;
constexpr size_t kPRows = 24;
constexpr size_t kQWords = 1118;  // (2236 bytes) data and P parity as 16-bit words
constexpr size_t kQVectors = 26;  // word vectors, two byte vectors each
constexpr size_t kQLength = 43;   // data words per vector
constexpr size_t kCodeSpan = kSectorSize - kParityFrom;  // 2340

// The EDC's generator: (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), worked
// out as a carry-less product and bit-reversed for the least-significant-first
// shift register.
constexpr uint32_t edcPolynomial() {
    constexpr uint64_t a = (1u << 16) | (1u << 15) | (1u << 2) | 1u;
    constexpr uint64_t b = (1u << 16) | (1u << 2) | (1u << 1) | 1u;
    uint64_t product = 0;
    for (int i = 0; i < 17; ++i) {
        if ((b >> i) & 1) product ^= a << i;
    }
    uint32_t reversed = 0;
    for (int i = 0; i < 32; ++i) {
        if ((product >> i) & 1) reversed |= 1u << (31 - i);
    }
    return reversed;
}

using EdcTables = std::array<std::array<uint32_t, 256>, 16>;

constexpr EdcTables makeEdcTables() {
    EdcTables t{};
    const uint32_t poly = edcPolynomial();
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
        t[0][i] = crc;
    }
    for (size_t k = 1; k < 16; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
    }
    return t;
}

constexpr EdcTables kEdc = makeEdcTables();

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1: multiplying by alpha (x).
constexpr uint8_t kFieldLow = 0x1D;

constexpr uint8_t times2(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? kFieldLow : 0));
}

// Multiplies each of the eight bytes of `x` by alpha.
inline uint64_t times2Lanes(uint64_t x) {
    const uint64_t high = (x >> 7) & 0x0101010101010101ull;
    return ((x & 0x7F7F7F7F7F7F7F7Full) << 1) ^ (high * kFieldLow);
}

// Division by alpha + 1 (3): the parity pair of a codeword comes out of its
// two syndromes through it.
constexpr std::array<uint8_t, 256> makeDivide3() {
    std::array<uint8_t, 256> t{};
    for (unsigned y = 0; y < 256; ++y) {
        const uint8_t x = static_cast<uint8_t>(times2(static_cast<uint8_t>(y)) ^ y);
        t[x] = static_cast<uint8_t>(y);
    }
    return t;
}

constexpr std::array<uint8_t, 256> kDivide3 = makeDivide3();

// Word index (from kParityFrom, in 16-bit words) of element k of Q vector j.
constexpr std::array<uint16_t, kQLength * kQVectors> makeQIndex() {
    std::array<uint16_t, kQLength * kQVectors> t{};
    for (size_t k = 0; k < kQLength; ++k) {
        for (size_t j = 0; j < kQVectors; ++j) {
            t[k * kQVectors + j] = static_cast<uint16_t>((43 * j + 44 * k) % kQWords);
        }
    }
    return t;
}

constexpr std::array<uint16_t, kQLength * kQVectors> kQIndex = makeQIndex();

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The bytes P and Q work on: the sector from kParityFrom, with the header
// zeroed for Mode 2, and slack so that whole 8-byte lanes can be loaded.
struct CodeBuffer {
    alignas(8) uint8_t bytes[kCodeSpan + 16];
};

void loadCode(const uint8_t* sector, Kind kind, CodeBuffer& buffer) {
    std::memcpy(buffer.bytes, sector + kParityFrom, kCodeSpan);
    std::memset(buffer.bytes + kCodeSpan, 0, sizeof buffer.bytes - kCodeSpan);
    if (kind == Kind::Mode2Form1) std::memset(buffer.bytes, 0, 4);
}

// P syndromes of the 86 vectors: s0 the sum of all 26 bytes, s1 the sum of
// c_i * alpha^(25 - i). With `rows` 24 the parity rows count as zero.
void pSyndromes(const uint8_t* code, size_t rows, uint8_t s0[88], uint8_t s1[88]) {
    constexpr size_t kLanes = 11;  // 88 bytes, the last two are slack
    uint64_t a[kLanes] = {}, b[kLanes] = {};
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* row = code + r * kPRow;
        for (size_t l = 0; l < kLanes; ++l) {
            const uint64_t v = load64(row + 8 * l);
            a[l] ^= v;
            b[l] = times2Lanes(b[l]) ^ v;
        }
    }
    for (size_t r = rows; r < kPRows + 2; ++r) {
        for (size_t l = 0; l < kLanes; ++l) b[l] = times2Lanes(b[l]);
    }
    for (size_t l = 0; l < kLanes; ++l) {
        store64(s0 + 8 * l, a[l]);
        store64(s1 + 8 * l, b[l]);
    }
}

// Q syndromes of the 52 vectors, as 26 word vectors (two bytes each). With
// `withParity` false the two parity words count as zero.
void qSyndromes(const uint8_t* code, bool withParity, uint8_t s0[56], uint8_t s1[56]) {
    constexpr size_t kLanes = 7;  // 28 words, the last two are slack
    uint64_t a[kLanes] = {}, b[kLanes] = {};
    alignas(8) uint8_t column[8 * kLanes] = {};
    auto step = [&]() {
        for (size_t l = 0; l < kLanes; ++l) {
            const uint64_t v = load64(column + 8 * l);
            a[l] ^= v;
            b[l] = times2Lanes(b[l]) ^ v;
        }
    };
    for (size_t k = 0; k < kQLength; ++k) {
        const uint16_t* index = &kQIndex[k * kQVectors];
        for (size_t j = 0; j < kQVectors; ++j) {
            std::memcpy(column + 2 * j, code + 2 * size_t{index[j]}, 2);
        }
        step();
    }
    for (size_t p = 0; p < 2; ++p) {
        if (withParity) {
            std::memcpy(column, code + (kQParityAt - kParityFrom) + p * 2 * kQVectors,
                        2 * kQVectors);
            step();
        } else {
            for (size_t l = 0; l < kLanes; ++l) b[l] = times2Lanes(b[l]);
        }
    }
    for (size_t l = 0; l < kLanes; ++l) {
        store64(s0 + 8 * l, a[l]);
        store64(s1 + 8 * l, b[l]);
    }
}

bool allZero(const uint8_t* p, size_t count) {
    uint8_t any = 0;
    for (size_t i = 0; i < count; ++i) any |= p[i];
    return any == 0;
}

bool parityConsistent(const uint8_t* sector, Kind kind) {
    CodeBuffer buffer;
    loadCode(sector, kind, buffer);
    uint8_t s0[88], s1[88];
    pSyndromes(buffer.bytes, kPRows + 2, s0, s1);
    if (!allZero(s0, kPRow) || !allZero(s1, kPRow)) return false;
    qSyndromes(buffer.bytes, true, s0, s1);
    return allZero(s0, 2 * kQVectors) && allZero(s1, 2 * kQVectors);
}

// The parity pair (at alpha^1 and alpha^0) that makes both syndromes zero.
void parityPair(uint8_t s0, uint8_t s1, uint8_t& first, uint8_t& second) {
    first = kDivide3[s0 ^ s1];
    second = static_cast<uint8_t>(s0 ^ first);
}

void recomputeParity(uint8_t* sector, Kind kind) {
    CodeBuffer buffer;
    loadCode(sector, kind, buffer);
    uint8_t* code = buffer.bytes;
    uint8_t s0[88], s1[88];
    pSyndromes(code, kPRows, s0, s1);
    uint8_t* pFirst = code + (kPParityAt - kParityFrom);
    for (size_t m = 0; m < kPRow; ++m) parityPair(s0[m], s1[m], pFirst[m], pFirst[kPRow + m]);
    qSyndromes(code, false, s0, s1);
    uint8_t* qFirst = code + (kQParityAt - kParityFrom);
    for (size_t m = 0; m < 2 * kQVectors; ++m) {
        parityPair(s0[m], s1[m], qFirst[m], qFirst[2 * kQVectors + m]);
    }
    std::memcpy(sector + kPParityAt, pFirst, kSectorSize - kPParityAt);
}

}  // namespace

Kind classify(const uint8_t* sector) {
    if (std::memcmp(sector, kSync, sizeof kSync) != 0) return Kind::NotData;
    switch (sector[kModeByte]) {
    case 1:
        return Kind::Mode1;
    case 2:
        return (sector[kSubmodeByte] & kForm2Bit) ? Kind::Mode2Form2 : Kind::Mode2Form1;
    default:
        return Kind::NotData;
    }
}

uint32_t edc(const uint8_t* data, size_t count) {
    uint32_t crc = 0;
    // Sixteen bytes a step: table k holds the effect of a byte followed by k
    // more bytes.
    while (count >= 16) {
        const uint32_t a = crc ^ le32(data);
        const uint32_t b = le32(data + 4);
        const uint32_t c = le32(data + 8);
        const uint32_t d = le32(data + 12);
        crc = kEdc[15][a & 0xFF] ^ kEdc[14][(a >> 8) & 0xFF] ^ kEdc[13][(a >> 16) & 0xFF] ^
              kEdc[12][a >> 24] ^ kEdc[11][b & 0xFF] ^ kEdc[10][(b >> 8) & 0xFF] ^
              kEdc[9][(b >> 16) & 0xFF] ^ kEdc[8][b >> 24] ^ kEdc[7][c & 0xFF] ^
              kEdc[6][(c >> 8) & 0xFF] ^ kEdc[5][(c >> 16) & 0xFF] ^ kEdc[4][c >> 24] ^
              kEdc[3][d & 0xFF] ^ kEdc[2][(d >> 8) & 0xFF] ^ kEdc[1][(d >> 16) & 0xFF] ^
              kEdc[0][d >> 24];
        data += 16;
        count -= 16;
    }
    while (count >= 8) {
        const uint32_t one = crc ^ le32(data);
        const uint32_t two = le32(data + 4);
        crc = kEdc[7][one & 0xFF] ^ kEdc[6][(one >> 8) & 0xFF] ^ kEdc[5][(one >> 16) & 0xFF] ^
              kEdc[4][one >> 24] ^ kEdc[3][two & 0xFF] ^ kEdc[2][(two >> 8) & 0xFF] ^
              kEdc[1][(two >> 16) & 0xFF] ^ kEdc[0][two >> 24];
        data += 8;
        count -= 8;
    }
    while (count-- > 0) crc = (crc >> 8) ^ kEdc[0][(crc ^ *data++) & 0xFF];
    return crc;
}

EdcLayout edcLayout(Kind kind) {
    switch (kind) {
    case Kind::Mode1:
        return {0, kMode1EdcAt};
    case Kind::Mode2Form1:
        return {16, kForm1EdcAt};
    case Kind::Mode2Form2:
        return {16, kForm2EdcAt};
    case Kind::NotData:
        break;
    }
    return {0, 0};
}

bool isConsistent(const uint8_t* sector) {
    const Kind kind = classify(sector);
    if (kind == Kind::NotData) return true;
    const EdcLayout layout = edcLayout(kind);
    const uint32_t stored = le32(sector + layout.coveredEnd);
    if (kind == Kind::Mode2Form2 && stored == 0) return true;
    if (edc(sector + layout.coveredBegin, layout.coveredEnd - layout.coveredBegin) != stored) {
        return false;
    }
    if (kind == Kind::Mode2Form2) return true;
    return parityConsistent(sector, kind);
}

void recompute(uint8_t* sector) {
    const Kind kind = classify(sector);
    if (kind == Kind::NotData) return;
    const EdcLayout layout = edcLayout(kind);
    uint8_t* stored = sector + layout.coveredEnd;
    if (kind == Kind::Mode2Form2) {
        if (le32(stored) == 0) return;
    }
    storeLe(stored, edc(sector + layout.coveredBegin, layout.coveredEnd - layout.coveredBegin), 4);
    if (kind != Kind::Mode2Form2) recomputeParity(sector, kind);
}

size_t codeRanges(Kind kind, Range ranges[2]) {
    switch (kind) {
    case Kind::Mode1:
        ranges[0] = {kMode1EdcAt, kMode1EdcAt + 4};
        ranges[1] = {kPParityAt, kSectorSize};
        return 2;
    case Kind::Mode2Form1:
        ranges[0] = {kForm1EdcAt, kForm1EdcAt + 4};
        ranges[1] = {kPParityAt, kSectorSize};
        return 2;
    case Kind::Mode2Form2:
        ranges[0] = {kForm2EdcAt, kSectorSize};
        return 1;
    case Kind::NotData:
        break;
    }
    return 0;
}

bool isCodeByte(Kind kind, size_t offsetInSector) {
    Range ranges[2];
    const size_t count = codeRanges(kind, ranges);
    for (size_t i = 0; i < count; ++i) {
        if (offsetInSector >= ranges[i].begin && offsetInSector < ranges[i].end) return true;
    }
    return false;
}

Msf toMsf(uint64_t sectorNumber) {
    const uint64_t address = sectorNumber + 150;
    return {static_cast<uint32_t>(address / (75 * 60)),
            static_cast<uint32_t>(address / 75 % 60), static_cast<uint32_t>(address % 75)};
}

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Mode1:
        return "Mode 1";
    case Kind::Mode2Form1:
        return "Mode 2 Form 1";
    case Kind::Mode2Form2:
        return "Mode 2 Form 2";
    case Kind::NotData:
        break;
    }
    return "audio or other";
}

}  // namespace ppf::cd
