/*
 * Tells from a few reads what a file offered as a CD image is, and compares the disc it holds with
 * the one a patch's validation block describes. Diagnosis tries a container signature, then a
 * volume descriptor at the fixed places, then one moved by a pregap, and last a sample of sectors;
 * the first step that finds something ends it. The descriptor offset it records drives the rest:
 * it says where to read the volume's fields and whether the block at 0x9320 would lie inside them.
 * One parser reads a whole descriptor and a block that starts inside one, told how many bytes are
 * missing in front. Nothing is kept between calls, so each question about an image diagnoses it
 * afresh, and the functions that return a message give an empty string when a read fails.
 */
#include "ppf/image_kind.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ppf/bytes.h"
#include "ppf/format.h"
#include "ppf/printable.h"
#include "ppf/sector.h"
#include "ppf/text.h"

namespace ppf::image {

namespace {

constexpr uint64_t kRawSector = cd::kSectorSize;
// A 2352-byte sector less its 12 sync and 4 header bytes, so user data that lies 24 bytes into a
// Form 1 raw sector lies 8 bytes into this one.
constexpr uint64_t kFormlessSector = 2336;
constexpr uint64_t kIsoSector = 2048;
// Counted from the start of the data track, not of the file: a pregap in the file pushes the
// descriptor further back.
constexpr uint64_t kVolumeSector = 16;
constexpr uint64_t kBlockOffset = kBinBlockOffset;  // where a raw image's validation block lies
// Sectors sampled across a raw image before it is called an audio track.
constexpr uint64_t kAudioSamples = 64;

// Type 1 (primary), the standard's identifier, version 1.
const uint8_t kDescriptorStart[7] = {1, 'C', 'D', '0', '0', '1', 1};

struct Magic {
    Kind kind;
    const char* bytes;
    // Given apart from the string because a signature may hold a zero byte, as the ECM one does,
    // where strlen would stop short.
    size_t size;
    const char* line;
};

const Magic kMagics[] = {
    {Kind::Chd, "MComprHD", 8,
     "a CHD image (compressed): turn it back into a BIN/CUE image first "
     "(chdman extractcd -i IMAGE.chd -o IMAGE.cue)"},
    {Kind::Ecm, "ECM\0", 4,
     "an ECM file (the sectors' error codes stripped): decode it back into the image first"},
    {Kind::Zip, "PK\3\4", 4, "a ZIP archive: extract the image from it first"},
    {Kind::Zip, "PK\5\6", 4, "a ZIP archive (empty): extract the image from it first"},
    {Kind::SevenZip, "7z\xBC\xAF\x27\x1C", 6, "a 7-Zip archive: extract the image from it first"},
    {Kind::Rar, "Rar!\x1A\x07", 6, "a RAR archive: extract the image from it first"},
};

// Where the descriptor starts in each layout with sector 16 in place.
struct Placement {
    Kind kind;
    // Sector 16's start plus whatever precedes the user data in that layout: 16 * 2352 + 24 =
    // 37656 = 0x9318 for Mode 2. The messages below spell the same numbers out, so the two must
    // change together.
    uint64_t offset;
    const char* line;
};

const Placement kPlacements[] = {
    {Kind::Iso, kVolumeSector * kIsoSector,
     "an ISO image of 2048-byte sectors (volume descriptor at 0x8000)"},
    {Kind::RawMode1, kVolumeSector * kRawSector + 16,
     "a raw image of 2352-byte Mode 1 sectors (volume descriptor at 0x9310)"},
    {Kind::RawMode2, kVolumeSector * kRawSector + 24,
     "a raw image of 2352-byte Mode 2 sectors (volume descriptor at 0x9318)"},
    {Kind::Raw2336, kVolumeSector * kFormlessSector + 8,
     "an image of 2336-byte Mode 2 sectors without sync and header (volume descriptor at "
     "0x9208): convert it to 2352-byte sectors first"},
};

// Reading past the image's end is no error here: `bytes` comes back shorter than `count`, even
// empty. Callers must look at its size before they touch the contents; false means the read itself
// failed.
bool readSome(File& image, uint64_t offset, std::vector<uint8_t>& bytes, size_t count,
              std::string& error) {
    bytes.assign(count, 0);
    size_t got = 0;
    if (!readFully(image, offset, bytes.data(), count, got, error)) return false;
    bytes.resize(got);
    return true;
}

// The length test comes first, so a buffer cut short by the image's end is simply no descriptor
// and memcmp stays inside it.
bool isDescriptor(const std::vector<uint8_t>& bytes, size_t at) {
    return at + sizeof kDescriptorStart <= bytes.size() &&
           std::memcmp(bytes.data() + at, kDescriptorStart, sizeof kDescriptorStart) == 0;
}

// `found` is set only when the read succeeds; the return value tells of the read, not of the
// descriptor.
bool descriptorAt(File& image, uint64_t offset, bool& found, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readSome(image, offset, bytes, sizeof kDescriptorStart, error)) return false;
    found = isDescriptor(bytes, 0);
    return true;
}

bool byMagic(File& image, Diagnosis& d, bool& found, std::string& error) {
    std::vector<uint8_t> head;
    if (!readSome(image, 0, head, 16, error)) return false;
    found = false;
    for (const Magic& magic : kMagics) {
        // A file shorter than the signature cannot match, whatever its bytes.
        if (head.size() >= magic.size && std::memcmp(head.data(), magic.bytes, magic.size) == 0) {
            d.kind = magic.kind;
            d.line = magic.line;
            found = true;
            return true;
        }
    }
    return true;
}

bool byPlacement(File& image, Diagnosis& d, bool& found, std::string& error) {
    found = false;
    for (const Placement& placement : kPlacements) {
        // An image too small for this layout gives a short read and so no match, and the search
        // goes on with the next layout.
        if (!descriptorAt(image, placement.offset, found, error)) return false;
        if (found) {
            d.kind = placement.kind;
            d.descriptorOffset = placement.offset;
            d.line = placement.line;
            return true;
        }
    }
    return true;
}

// A raw image whose sector 16 comes late: its first sectors are a pregap.
bool byPregap(File& image, Diagnosis& d, bool& found, std::string& error) {
    found = false;
    // Sector 17, byte 39984: a pregap of one sector moves the descriptor here from sector 16,
    // which byPlacement has already tried.
    const uint64_t begin = (kVolumeSector + 1) * kRawSector;
    std::vector<uint8_t> window;
    // One read of up to 705,600 bytes covers all the pregap lengths searched; a smaller image just
    // gives a shorter window.
    if (!readSome(image, begin, window, kMaxPregapSectors * kRawSector, error)) return false;
    for (uint64_t n = 1; n <= kMaxPregapSectors; ++n) {
        // A pregap of n sectors puts the descriptor in file sector 16 + n, which is window sector
        // n - 1. With n = 150 that is file sector 166 at byte 390432, and the data track begins at
        // 150 * 2352 = 352800.
        const size_t sector = static_cast<size_t>((n - 1) * kRawSector);
        // User data starts 16 bytes into a Mode 1 sector and 24 bytes into a Mode 2 Form 1 sector,
        // after its subheader.
        for (size_t userData : {size_t{16}, size_t{24}}) {
            if (!isDescriptor(window, sector + userData)) continue;
            d.kind = Kind::RawPregap;
            d.pregapSectors = n;
            d.descriptorOffset = begin + sector + userData;
            d.line = "a raw image of 2352-byte sectors that starts with a pregap of " +
                     plural(n, "sector") + " (volume descriptor at " + hex(d.descriptorOffset) +
                     "): the disc's data track begins " + dec(n * kRawSector) +
                     " bytes into the file";
            found = true;
            return true;
        }
    }
    return true;
}

// Whether any of a sample of the image's 2352-byte sectors is a data sector.
bool anyDataSector(File& image, uint64_t sectors, bool& data, std::string& error) {
    data = false;
    std::vector<uint8_t> sector;
    for (uint64_t i = 0; i < kAudioSamples && i < sectors; ++i) {
        // The first half of the sample from the start, the rest spread out.
        const uint64_t n = i < kAudioSamples / 2 ? i : sectors * i / kAudioSamples;
        if (!readSome(image, n * kRawSector, sector, kRawSector, error)) return false;
        if (sector.size() == kRawSector && cd::classify(sector.data()) != cd::Kind::NotData) {
            data = true;
            return true;
        }
    }
    return true;
}

// The last resort, reached when no signature and no descriptor was found. It settles on a kind
// whenever its reads succeed, so it needs no `found`.
bool byContents(File& image, uint64_t size, Diagnosis& d, std::string& error) {
    if (size % kRawSector != 0) {
        d.kind = Kind::Unknown;
        d.line = "no CD volume descriptor where an ISO or a raw image holds one, and not a "
                 "whole number of 2352-byte sectors: not a CD image this tool knows";
        return true;
    }
    bool data = false;
    if (!anyDataSector(image, size / kRawSector, data, error)) return false;
    if (data) {
        d.kind = Kind::RawNoVolume;
        d.line = "a raw image of 2352-byte data sectors without a volume descriptor: not the "
                 "disc's first data track";
    } else {
        d.kind = Kind::Audio;
        d.line = "an audio track: no data sectors, only 2352-byte frames of sound";
    }
    return true;
}

// An identifier of the descriptor: ASCII by the standard; a byte above
// 0x7E shows as '?', control bytes stay for printable() to escape.
std::string text(const uint8_t* bytes, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += bytes[i] > 0x7E ? '?' : static_cast<char>(bytes[i]);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
    return out;
}

// "YYYYMMDDHHMMSScc" as "YYYY-MM-DD HH:MM"; empty for the all-zero "no date".
std::string dateText(const uint8_t* digits) {
    // Stays false when all 16 digits are '0', the standard's way to give no date. Any other
    // character, such as a blank, also yields an empty string.
    bool any = false;
    for (size_t i = 0; i < 16; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return std::string();
        any = any || digits[i] != '0';
    }
    if (!any) return std::string();
    // Only year to minute is kept: "1998082010170000" becomes "1998-08-20 10:17". The 17th byte of
    // the field, a binary time zone, is not looked at.
    const std::string d(reinterpret_cast<const char*>(digits), 12);
    return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(8, 2) +
           ":" + d.substr(10, 2);
}

// The descriptor's fields from `count` bytes that start `shift` bytes into
// it (a validation block starts inside the descriptor); false when they are
// not a descriptor's: the volume space size must read the same both-endian.
bool fieldsAt(const uint8_t* bytes, size_t count, size_t shift, Volume& volume) {
    // Offsets within the descriptor, not within `bytes`; field() takes `shift` off them.
    const size_t kSystem = 8, kVolume = 40, kSpace = 80, kCreated = 813;
    // The bytes must reach the end of the 17-byte date at 813 and start no later than the volume
    // name at 40. This keeps the reads below inside the buffer and stops `offset - shift` from
    // wrapping. A 1024-byte block with shift 8 reaches 1032, past the 830 needed.
    if (count + shift < kCreated + 17 || shift > kVolume) return false;
    auto field = [&](size_t offset) { return bytes + (offset - shift); };
    const uint8_t* space = field(kSpace);
    const uint32_t little = le32(space);
    const uint32_t big = static_cast<uint32_t>(space[4]) << 24 |
                         static_cast<uint32_t>(space[5]) << 16 |
                         static_cast<uint32_t>(space[6]) << 8 | space[7];
    // The identifier "CD001" lies before a block's first byte, so this doubled number is the test
    // instead. 262144 sectors read 00 00 04 00 and then 00 04 00 00; zero is refused because a run
    // of zeros would agree with itself.
    if (little == 0 || little != big) return false;
    volume = Volume();
    // With shift 16 the field's first 8 bytes are missing, so the name stays empty rather than
    // cut.
    if (shift <= kSystem) volume.system = text(field(kSystem), 32);
    volume.volume = text(field(kVolume), 32);
    volume.sectors = little;
    volume.created = dateText(field(kCreated));
    return true;
}

std::string thousands(uint64_t n) {
    std::string digits = dec(n);
    // Works from the right, so an insertion leaves the digits still to be split in place: 1234567
    // becomes 1234,567 and then 1,234,567.
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string describe(const Volume& v, bool withSystem) {
    std::string out = "volume \"" + printable(v.volume) + "\" (";
    if (withSystem && !v.system.empty()) out += "system \"" + printable(v.system) + "\", ";
    if (!v.created.empty()) out += "created " + v.created + ", ";
    return out + thousands(v.sectors) + " sectors)";
}

}  // namespace

// False means a failed read and leaves `d` without a verdict; a file of no known kind is still a
// success, with Kind::Unknown.
bool diagnose(File& image, Diagnosis& d, std::string& error) {
    d = Diagnosis();
    uint64_t size = 0;
    if (!image.size(size, error)) return false;
    if (size == 0) {
        d.kind = Kind::Empty;
        d.line = "the file is empty";
        return true;
    }
    bool found = false;
    if (!byMagic(image, d, found, error)) return false;
    if (!found && !byPlacement(image, d, found, error)) return false;
    if (!found && !byPregap(image, d, found, error)) return false;
    if (!found) return byContents(image, size, d, error);
    return true;
}

// The wrong shift reads the size 8 bytes off, where a primary descriptor has unused zero bytes,
// and so is refused.
Layout volumeFromBlock(const uint8_t* block, size_t count, Volume& volume) {
    // Offsets of the block's start in the descriptor: Mode 2 Form 1, Mode 1.
    if (fieldsAt(block, count, 8, volume)) return Layout::RawMode2;
    if (fieldsAt(block, count, 16, volume)) return Layout::RawMode1;
    return Layout::None;
}

bool volumeFromImage(File& image, Volume& volume, Layout& layout, std::string& error) {
    layout = Layout::None;
    Diagnosis d;
    if (!diagnose(image, d, error)) return false;
    // Offset 0 stands for no descriptor, since no layout puts one at the file's start. The call
    // still succeeds, with `volume` untouched.
    if (d.descriptorOffset == 0) return true;
    std::vector<uint8_t> descriptor;
    if (!readSome(image, d.descriptorOffset, descriptor, 2048, error)) return false;
    // A descriptor cut off by the image's end, or one whose two sizes disagree, leaves the layout
    // None.
    if (!fieldsAt(descriptor.data(), descriptor.size(), 0, volume)) return true;
    // An ISO's or a pregap image's descriptor meets neither test, so `volume` is filled while the
    // layout stays None.
    if (d.descriptorOffset + 8 == kBlockOffset) layout = Layout::RawMode2;
    if (d.descriptorOffset + 16 == kBlockOffset) layout = Layout::RawMode1;
    return true;
}

std::string madeForLine(const uint8_t* block, size_t count) {
    Volume volume;
    if (volumeFromBlock(block, count, volume) == Layout::None) return std::string();
    return "made for " + describe(volume, true);
}

std::string editionLine(const uint8_t* block, size_t count, File& image) {
    Volume wanted, held;
    // Both layouts must agree and not be None; that also ensures `wanted` and `held` were filled
    // before they are compared.
    const Layout layout = volumeFromBlock(block, count, wanted);
    Layout imageLayout = Layout::None;
    std::string error;
    if (layout == Layout::None || !volumeFromImage(image, held, imageLayout, error) ||
        imageLayout != layout) {
        return std::string();
    }
    // A Mode 1 block holds only the end of the system identifier.
    const bool sameSystem =
        wanted.system.empty() || held.system.empty() || wanted.system == held.system;
    if (sameSystem && wanted.volume == held.volume &&
        wanted.sectors == held.sectors && wanted.created == held.created) {
        return std::string();
    }
    return "the patch was made for " + describe(wanted, false) + "; this image holds " +
           describe(held, false) + ": another edition (region or revision) of the game";
}

namespace {

// Whether the image holds `count` bytes equal to `block` at `offset`.
bool holdsAt(File& image, uint64_t offset, const uint8_t* block, size_t count) {
    // A read that fails or comes up short counts as no match.
    std::vector<uint8_t> bytes;
    std::string error;
    return readSome(image, offset, bytes, count, error) && bytes.size() == count &&
           std::memcmp(bytes.data(), block, count) == 0;
}

// Where a raw image holds what an ISO of its disc holds at 0x9320: sector
// 18's user data, 800 bytes in.
uint64_t isoBlockInRaw(const Diagnosis& d) {
    // Gives 16 or 24, the user data's place in a sector. Call this only for RawMode1 and RawMode2:
    // an ISO's descriptor lies before byte 37632 and the unsigned subtraction would wrap.
    const uint64_t userData = d.descriptorOffset - kVolumeSector * kRawSector;
    // An ISO's byte 37664 is 800 bytes into sector 18, which starts at 36864. In a Mode 2 raw
    // image that is 42336 + 24 + 800 = 43160; the 1024-byte block ends at 1824 of the sector's
    // 2048 user bytes, so one read finds it unbroken.
    return 18 * kRawSector + userData + (kBlockOffset - 18 * kIsoSector);
}

}  // namespace

std::string layoutLine(const uint8_t* block, size_t count, File& image) {
    Diagnosis d;
    std::string error;
    if (!diagnose(image, d, error)) return std::string();
    if (d.kind == Kind::RawMode1 || d.kind == Kind::RawMode2) {
        // An ISO's 0x9320 often lies in the zeros after its path table: a
        // block of one byte value over and over tells no disc from another.
        const bool uniform = count == 0 || std::all_of(block, block + count,
                                                       [&](uint8_t b) { return b == block[0]; });
        // The uniform test also stops an empty block, which would otherwise match at once.
        if (uniform || !holdsAt(image, isoBlockInRaw(d), block, count)) return std::string();
        return "the patch was made for this disc as an ISO image of 2048-byte sectors, not as a "
               "raw image: patch an ISO of the disc instead";
    }
    Volume wanted;
    const Layout layout = volumeFromBlock(block, count, wanted);
    if (d.kind != Kind::Iso || layout == Layout::None) return std::string();
    // How far into the descriptor the block starts: a Mode 2 block is sought at 0x8008 of the ISO,
    // a Mode 1 block at 0x8010.
    const uint64_t shift = layout == Layout::RawMode2 ? 8 : 16;
    if (holdsAt(image, d.descriptorOffset + shift, block, count))
        return "the patch was made for this disc as a raw image of 2352-byte sectors (BIN/CUE), "
               "not as an ISO: patch the disc's raw dump instead";
    // The ISO's descriptor differs from the block, so this names the disc the patch wants and does
    // not claim that it is this one.
    return "the patch was " + madeForLine(block, count) +
           " as a raw image of 2352-byte sectors (BIN/CUE), not an ISO";
}

}  // namespace ppf::image
