// What a file offered as a CD image is, told from a few reads: an image a
// patch can address (an ISO of 2048-byte sectors, a raw image of 2352-byte
// sectors), one laid out otherwise (a leading pregap, 2336-byte sectors, an
// audio track), or a container that must be turned back into the image
// first (a compressed CHD, an ECM file, a ZIP, 7-Zip or RAR archive).
//
// And which disc an image holds: the primary volume descriptor in sector 16
// names the volume, its size and its creation date. A PPF patch's
// validation block for a raw image (1024 bytes at 0x9320) holds most of that
// descriptor, so the two can be compared: a patch for another edition of a
// game (region or revision) is told apart from a damaged image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ppf/ppf_file.h"

namespace ppf::image {

enum class Kind {
    Empty,
    Chd,          // compressed hunks of a CD
    Ecm,          // sectors with their error codes stripped
    Zip,
    SevenZip,
    Rar,
    Iso,          // 2048-byte sectors, descriptor at 0x8000
    RawMode1,     // 2352-byte sectors, descriptor at 0x9310
    RawMode2,     // 2352-byte sectors, Form 1 descriptor at 0x9318
    RawPregap,    // 2352-byte sectors behind a pregap of `pregapSectors`
    Raw2336,      // Mode 2 sectors without sync and header, descriptor at 0x9208
    Audio,        // 2352-byte frames, no data sector among those looked at
    RawNoVolume,  // data sectors, but no volume descriptor where one belongs
    Unknown,
};

// The raw image's sectors searched for a descriptor moved by a pregap.
constexpr uint64_t kMaxPregapSectors = 300;

struct Diagnosis {
    Kind kind = Kind::Unknown;
    // Where the primary volume descriptor starts, for the kinds that have
    // one (Iso, RawMode1, RawMode2, RawPregap, Raw2336).
    uint64_t descriptorOffset = 0;
    uint64_t pregapSectors = 0;  // RawPregap
    std::string line;            // one line for the user, without the file's name
};

// Reads the image's first bytes, sector 16 in each layout and, for a raw
// image without a descriptor there, the sectors after it and a sample of its
// sectors. False only when the image cannot be read.
bool diagnose(File& image, Diagnosis& diagnosis, std::string& error);

// The fields of a primary volume descriptor that tell discs apart.
struct Volume {
    std::string system;   // empty where the block does not hold it whole
    std::string volume;   // trailing blanks removed
    uint32_t sectors = 0; // the volume space size
    std::string created;  // "1998-08-20 10:17", or empty when the disc gives none
};

// How the descriptor lies in a 1024-byte block taken at 0x9320.
enum class Layout {
    None,      // the block holds no descriptor
    RawMode2,  // the descriptor starts 8 bytes before the block (0x9318)
    RawMode1,  // the descriptor starts 16 bytes before the block (0x9310)
};

// The descriptor's fields from a validation block taken at 0x9320 of a raw
// image, and its layout; None when neither layout yields a descriptor.
Layout volumeFromBlock(const uint8_t* block, size_t count, Volume& volume);

// The image's own descriptor, with the layout its 0x9320 block would have
// (None for an ISO or any image whose block is not the descriptor).
bool volumeFromImage(File& image, Volume& volume, Layout& layout, std::string& error);

// 'made for volume "DEMO_US" (system "PLAYSTATION", created 1998-08-20
// 10:17, 262,144 sectors)', or empty when the block holds no descriptor.
std::string madeForLine(const uint8_t* block, size_t count);

// When the block and the image hold volume descriptors of the same layout
// that differ: the line that says the image is another edition of the game
// than the one the patch was made for. Empty otherwise, and when the image
// cannot be read.
std::string editionLine(const uint8_t* block, size_t count, File& image);

// When the block was taken from the same disc in the other sector layout
// (an ISO's block, unless it is one byte value throughout, found in the
// user data of this raw image's sector 18, or
// a raw image's block, part of the volume descriptor, found in this ISO's
// sector 16), or when an ISO is offered to a patch whose block holds a raw
// image's descriptor: the line that says which layout the patch wants.
// Empty otherwise, and when the image cannot be read.
std::string layoutLine(const uint8_t* block, size_t count, File& image);

}  // namespace ppf::image
