// The PPF patch format (versions 1.0, 2.0 and 3.0): where each header field
// lies, how a record is framed, and the one pass that reads a patch's header,
// its records' framing and its FILE_ID.DIZ trailer.
//
// The layout is named here once; the reader (scanPatch, RecordFraming) and the
// patch maker's writer (writeHeader30, RecordFraming::encodeHeader) use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ppf/error.h"
#include "ppf/ppf_file.h"

namespace ppf {

// Every version: "PPF", two version digits, the encoding byte (version - 1)
// and the 50-byte description.
constexpr size_t kMagicSize = 5;
constexpr size_t kEncodingAt = kMagicSize;
constexpr size_t kDescriptionAt = kEncodingAt + 1;
constexpr size_t kDescriptionSize = 50;
constexpr size_t kHeaderSize = kDescriptionAt + kDescriptionSize;  // the part all versions share
// PPF 2.0: the original image's size (4 bytes), then the validation block.
constexpr size_t kImageSizeAt = kHeaderSize;
// PPF 3.0: image type, block check flag, undo data flag and a zero byte.
constexpr size_t kImageTypeAt = kHeaderSize;
constexpr size_t kBlockCheckAt = kImageTypeAt + 1;
constexpr size_t kUndoDataAt = kBlockCheckAt + 1;
constexpr size_t kHeader30Size = kHeaderSize + 4;
// PPF 2.0 and PPF 3.0 with block check: the validation block follows the
// four bytes after the common part.
constexpr size_t kBlockAt = kHeaderSize + 4;
constexpr size_t kBlockSize = 1024;
constexpr size_t kHeaderWithBlockSize = kBlockAt + kBlockSize;
// Where the validation block lies in the image: BIN and GI images.
constexpr uint64_t kBinBlockOffset = 0x9320;
constexpr uint64_t kGiBlockOffset = 0x80A0;

// A record: its image offset (8 bytes in PPF 3.0, 4 before), a length byte,
// the new bytes and, with undo data, as many original bytes.
constexpr unsigned kRecordHeaderSize = 9;     // PPF 3.0
constexpr unsigned kOldRecordHeaderSize = 5;  // PPF 1.0 and 2.0
constexpr unsigned kMaxRecordLength = 255;

// The FILE_ID.DIZ trailer: the begin marker, at most kDizMaxText bytes of
// text, the end marker and a length field (4 bytes in PPF 2.0, 2 in 3.0).
constexpr size_t kDizMaxText = 3072;
constexpr char kDizBegin[] = "@BEGIN_FILE_ID.DIZ";
constexpr char kDizEnd[] = "@END_FILE_ID.DIZ";
constexpr size_t kDizBeginSize = sizeof(kDizBegin) - 1;
constexpr size_t kDizEndSize = sizeof(kDizEnd) - 1;

// Largest end offset a record may have: file offsets are signed 64-bit on
// every platform the program runs on.
constexpr uint64_t kMaxImageEnd = 0x7FFFFFFFFFFFFFFFull;
// The patch is read in segments of about this size after the first pass.
constexpr size_t kSegmentSize = 256 * 1024;

enum class DizLength {
    TextOnly,     // the length field counts the text only
    WithMarkers,  // the length field counts the text and both markers
    Mismatch,     // the length field agrees with neither; the markers decide
};

struct Checkpoint {
    uint64_t patchOffset;  // where a record starts
    uint64_t index;        // that record's number, from 0
};

struct PatchInfo {
    int version = 0;  // 1, 2 or 3
    uint8_t encoding = 0;
    std::array<uint8_t, kDescriptionSize> description{};
    uint64_t patchSize = 0;

    // PPF 3.0 header flags.
    uint8_t imageType = 0;  // 0 BIN, 1 GI
    bool blockCheck = false;
    bool undoData = false;

    // PPF 2.0: the original image's size.
    bool sizeCheck = false;
    uint32_t imageSize = 0;

    // With blockCheck: the 1024 bytes the image holds at blockOffset.
    uint64_t blockOffset = 0;
    std::array<uint8_t, kBlockSize> block{};

    uint64_t recordsBegin = 0;
    uint64_t recordsEnd = 0;  // where the FILE_ID.DIZ trailer starts, or the end
    uint64_t recordCount = 0;
    uint64_t dataBytes = 0;   // sum of all records' lengths
    uint64_t maxEnd = 0;      // largest offset + length of any record
    // True when every record starts at or after the end of all records before
    // it: the records then never overlap, whatever order they are written in.
    bool ordered = true;

    bool hasDiz = false;
    std::string diz;  // raw bytes between the markers
    uint32_t dizLengthField = 0;
    DizLength dizLength = DizLength::TextOnly;

    std::vector<Checkpoint> checkpoints;  // segment starts for later passes

    size_t recordHeaderSize() const { return version == 3 ? kRecordHeaderSize : kOldRecordHeaderSize; }
    bool hasValidation() const { return sizeCheck || blockCheck; }
};

// Reads the whole patch once: the header, every record's framing and the
// FILE_ID.DIZ trailer. On success `info` describes the patch and every later
// pass can rely on its framing.
bool scanPatch(File& patch, PatchInfo& info, Error& error);

// The version (1, 2 or 3) whose magic ("PPF10", "PPF20", "PPF30") the
// `count` bytes at `head` start with, as scanPatch recognises it; 0 for any
// other start.
int patchMagicVersion(const uint8_t* head, size_t count);

struct Record {
    uint64_t index;
    uint64_t patchOffset;
    uint64_t offset;
    uint32_t length;
    const uint8_t* data;
    const uint8_t* undo;  // the original bytes, or nullptr without undo data
};

// How the records of one patch are framed; the one decoder of a record.
class RecordFraming {
public:
    explicit RecordFraming(const PatchInfo& info);
    RecordFraming(size_t headerSize, bool undoData);

    size_t headerSize() const { return headerSize_; }
    // The longest record there can be.
    size_t longest() const { return headerSize_ + kMaxRecordLength * perByte_; }
    // The image offset and length from a record's header at `p`.
    uint64_t offsetAt(const uint8_t* p) const;
    uint32_t lengthAt(const uint8_t* p) const { return p[headerSize_ - 1]; }
    // The whole record's size, from its header at `p`.
    size_t sizeAt(const uint8_t* p) const { return headerSize_ + lengthAt(p) * perByte_; }
    // The record whose bytes, all of them, lie at `p` (index not set).
    Record decode(const uint8_t* p, uint64_t patchOffset) const;
    // Stores a PPF 3.0 record header.
    static void encodeHeader(uint8_t* p, uint64_t offset, uint8_t length);

private:
    size_t headerSize_;
    size_t perByte_;
    bool undoData_;
};

// Whether a record of `length` bytes at `offset` stays within kMaxImageEnd.
inline bool withinAddressable(uint64_t offset, uint32_t length) {
    return offset <= kMaxImageEnd - length;
}

// The fields of a PPF 3.0 header the patch maker chooses.
struct Header30 {
    std::array<uint8_t, kDescriptionSize> description{};
    uint8_t imageType = 0;
    bool blockCheck = false;
    bool undoData = false;
};

// The PPF 3.0 header, kHeader30Size bytes, with room for the validation block
// after it when `header.blockCheck` (the caller fills the block in at kBlockAt).
std::vector<uint8_t> writeHeader30(const Header30& header);

// Where the validation block lies in an image of the PPF 3.0 image type.
inline uint64_t blockOffsetOf(uint8_t imageType) {
    return imageType == 1 ? kGiBlockOffset : kBinBlockOffset;
}

}  // namespace ppf
