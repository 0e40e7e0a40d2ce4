// Applying, undoing and checking a PPF patch against an image, through the
// File interface only.
//
// Every operation streams the patch in bounded segments and touches only the
// image ranges the records name, so memory and time depend on the patch, never
// on the image's size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "ppf/error.h"
#include "ppf/format.h"
#include "ppf/ppf_file.h"

namespace ppf {

// Largest single write the apply pass coalesces adjacent records into.
constexpr size_t kCoalescedWriteLimit = 1024 * 1024;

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

// Whether the image holds what undoing the patch leaves behind: for every
// byte a record writes, the undo bytes of the first record that writes it.
// Never for a patch without undo data.
bool imageHoldsOriginal(File& patch, File& image, const PatchInfo& info, Holding& result,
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

// The image ranges writePatch writes, in the order it writes them (each
// coalesced write of touching records as one range), without writing
// anything. `range` returns false to stop; a run's journal records these
// before the image changes.
using RangeSink = std::function<bool(uint64_t offset, uint64_t length)>;
struct ImageRange {
    uint64_t offset;
    uint64_t length;
};
bool forEachWriteRange(File& patch, const PatchInfo& info, Direction direction,
                       const RangeSink& range, Error& error);

// Gathers records whose ranges touch into one coalesced write and hands each
// to `sink` as one buffer. A record overlaid on the gathered range replaces
// the bytes it covers, so handing out the writes in order has the same effect
// as writing the records in the order they were added.
class WriteCoalescer {
public:
    using Sink = std::function<bool(uint64_t offset, const uint8_t* data, size_t count)>;
    WriteCoalescer(size_t capacity, Sink sink);
    bool add(uint64_t offset, const uint8_t* data, size_t count);
    bool flush();

private:
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
    size_t length_ = 0;
    Sink sink_;
};

}  // namespace ppf
