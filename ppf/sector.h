// Raw CD sectors (2352 bytes): what kind a sector is, whether its error
// detection code (EDC) and Reed-Solomon parity (P and Q) match its contents,
// and recomputing them.
//
// Layout of a data sector: 12 sync bytes 00 FF*10 00, a 4-byte header
// (minute, second, frame in BCD, mode).
//   Mode 1:         data 16..2063, EDC 2064..2067 over 0..2063, zeros
//                   2068..2075, P parity 2076..2247, Q parity 2248..2351.
//   Mode 2 Form 1:  subheader 16..23, data 24..2071, EDC 2072..2075 over
//                   16..2071, P and Q as in Mode 1 (header counted as zeros).
//   Mode 2 Form 2:  subheader 16..23 (submode bit 0x20 set), data 24..2347,
//                   EDC 2348..2351 over 16..2347 (0 means "no EDC").
// Anything else (no sync, mode 0, another mode byte) is not a data sector.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ppf::cd {

constexpr size_t kSectorSize = 2352;

enum class Kind { NotData, Mode1, Mode2Form1, Mode2Form2 };

// What kind of sector the kSectorSize bytes at `sector` are.
Kind classify(const uint8_t* sector);

// The CD EDC (a CRC-32, bits least significant first, start 0, no final
// inversion) of `count` bytes.
uint32_t edc(const uint8_t* data, size_t count);

// Whether the sector's EDC and, where its form has them, P and Q parity match
// its contents. A Form 2 sector with a stored EDC of 0 and any non-data
// sector count as consistent.
bool isConsistent(const uint8_t* sector);

// Rewrites the code bytes of the sector's kind (EDC, P and Q parity) from its
// contents; no other byte changes. Non-data sectors stay untouched, a Form 2
// sector whose stored EDC is 0 keeps it.
void recompute(uint8_t* sector);

// Whether recompute may change the byte at `offsetInSector` of a sector of
// `kind`.
bool isCodeByte(Kind kind, size_t offsetInSector);

// The code byte ranges of a kind, [begin, end) within the sector, in order;
// returns their number (0 for NotData, 1 for Form 2, 2 for Mode 1 and Form 1)
// and fills up to two ranges.
struct Range {
    size_t begin;
    size_t end;
};
size_t codeRanges(Kind kind, Range ranges[2]);

// Where the EDC lies in a sector of a data kind, and how many bytes from
// which offset it covers.
struct EdcLayout {
    size_t coveredBegin;
    size_t coveredEnd;  // the EDC itself starts here
};
EdcLayout edcLayout(Kind kind);

// The address of the image's sector `sectorNumber` as minute:second:frame,
// 75 frames a second, counted as a data track's sector headers count it: the
// first sector is 00:02:00.
struct Msf {
    uint32_t minute;
    uint32_t second;
    uint32_t frame;
};
Msf toMsf(uint64_t sectorNumber);

const char* kindName(Kind kind);

}  // namespace ppf::cd
