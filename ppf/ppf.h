// Reading PPF patches (versions 1.0, 2.0 and 3.0) and applying, undoing and
// checking them against an image, through the File interface only.
//
// Every operation streams the patch in bounded segments and touches only the
// image ranges the records name, so memory and time depend on the patch, never
// on the image's size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ppf/ppf_file.h"

namespace ppf {

constexpr size_t kHeaderSize = 56;
constexpr size_t kDescriptionSize = 50;
constexpr size_t kBlockSize = 1024;
constexpr uint64_t kBinBlockOffset = 0x9320;
constexpr uint64_t kGiBlockOffset = 0x80A0;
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
// Largest single write the apply pass coalesces adjacent records into.
constexpr size_t kRunCapacity = 1024 * 1024;

enum class ErrorKind {
    None,
    PatchRead,    // the patch cannot be read
    PatchFormat,  // the patch is malformed, truncated or of an unknown version
    ImageRead,    // the image cannot be read
    ImageWrite,   // writing the image failed
    Journal,      // the run's journal cannot be read, written or removed
};

// What exactly is wrong with a malformed patch; the tests assert on it.
enum class Fault {
    None,
    BadMagic,         // does not start with "PPF"
    UnknownVersion,   // "PPF" followed by something other than 10, 20, 30
    TruncatedHeader,  // shorter than its version's header
    BadHeader,        // a header field holds an impossible value
    TruncatedRecord,  // the last record is cut short
    BadRecord,        // a record's range leaves the addressable file size
    Changed,          // the patch changed between two passes
};

struct Error {
    ErrorKind kind = ErrorKind::None;
    Fault fault = Fault::None;
    std::string message;  // one line, without the file's name
    explicit operator bool() const { return kind != ErrorKind::None; }
};

// Fills in `error` and returns false, for `return fail(...)`.
bool fail(Error& error, ErrorKind kind, Fault fault, std::string message);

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

    size_t recordHeaderSize() const { return version == 3 ? 9 : 5; }
    bool hasValidation() const { return sizeCheck || blockCheck; }
};

// Reads the whole patch once: the header, every record's framing and the
// FILE_ID.DIZ trailer. On success `info` describes the patch and every later
// pass can rely on its framing.
bool scanPatch(File& patch, PatchInfo& info, Error& error);

struct Record {
    uint64_t index;
    uint64_t patchOffset;
    uint64_t offset;
    uint32_t length;
    const uint8_t* data;
    const uint8_t* undo;  // the original bytes, or nullptr without undo data
};

enum class Order { Forward, Reverse };

// Calls `visit` for each record in file order or in reverse; `visit` returns
// false to stop early. `done` (may be null) is called after each segment with
// the number of records visited so far.
bool forEachRecord(File& patch, const PatchInfo& info, Order order,
                   const std::function<bool(const Record&)>& visit, Error& error,
                   const std::function<void(uint64_t)>& done = nullptr);

enum class Direction { Apply, Undo };

// How the image compares with what the patch expects before applying.
struct Validation {
    uint64_t imageSize = 0;
    bool sizeChecked = false;  // PPF 2.0
    bool sizeOk = true;
    bool blockChecked = false;
    bool blockOk = true;
    uint64_t blockDifference = 0;  // first differing image offset
    bool withinImage = true;       // no record ends past the image's end
    bool ok() const { return sizeOk && blockOk && withinImage; }
};

// The 1024 bytes an image holds at the validation block's offset: as the
// patch was made (`patched` false), or after patching, with the records' new
// bytes laid over it (`patched` true), which is what an image to undo holds.
bool expectedBlock(File& patch, const PatchInfo& info, bool patched,
                   std::array<uint8_t, kBlockSize>& block, Error& error);

// Compares the image with the patch's size and the expected block.
bool checkImage(File& image, const PatchInfo& info, const std::array<uint8_t, kBlockSize>& expected,
                Validation& result, Error& error);

// Compares the image with the patch's size and validation block. With
// `patched` the expected block is the one after patching (the block with the
// records' new bytes laid over it), which is what an image to undo holds.
bool validateImage(File& patch, File& image, const PatchInfo& info, bool patched,
                   Validation& result, Error& error);

// Like validateImage for an image that a run of the patch in `direction` may
// have been stopped in the middle of: the size as validateImage checks it,
// and each byte of the validation block holds either what it held before the
// run or a byte that one of the records writes there.
bool validateInterruptedImage(File& patch, File& image, const PatchInfo& info, Direction direction,
                              Validation& result, Error& error);

struct Holding {
    bool holds = true;
    uint64_t difference = 0;  // an image offset that differs, when !holds
};

// Whether the image already holds what applying the patch leaves behind: for
// every byte a record writes, the bytes of the last record that writes it.
// Stops at the first difference.
bool imageHoldsPatch(File& patch, File& image, const PatchInfo& info, Holding& result,
                     Error& error, const std::function<void(uint64_t)>& done = nullptr);

struct WriteStats {
    uint64_t records = 0;  // records written
    uint64_t bytes = 0;    // bytes written
    uint64_t writes = 0;   // write calls made (adjacent records coalesce)
};

// Applies the records' new bytes in file order, or writes the undo bytes in
// the order that restores the original (reverse file order when records
// overlap). Adjacent and overlapping records in sequence go out as one write.
bool writePatch(File& patch, File& image, const PatchInfo& info, Direction direction,
                WriteStats& stats, Error& error,
                const std::function<void(uint64_t)>& done = nullptr);

// The image ranges writePatch writes, in the order it writes them (each run
// of touching records as one range), without writing anything. `range`
// returns false to stop; a run's journal records these before the image changes.
using RangeSink = std::function<bool(uint64_t offset, uint64_t length)>;
struct ImageRange {
    uint64_t offset;
    uint64_t length;
};
bool forEachWriteRange(File& patch, const PatchInfo& info, Direction direction,
                       const RangeSink& range, Error& error);

// Collects records into runs of touching ranges and hands each run to `sink`
// as one buffer. A record overlaid on the run replaces the bytes it covers, so
// handing out the runs in order has the same effect as writing the records in
// the order they were added.
class RunBuilder {
public:
    using Sink = std::function<bool(uint64_t offset, const uint8_t* data, size_t count)>;
    RunBuilder(size_t capacity, Sink sink);
    bool add(uint64_t offset, const uint8_t* data, size_t count);
    bool flush();

private:
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
    size_t length_ = 0;
    Sink sink_;
};

}  // namespace ppf
