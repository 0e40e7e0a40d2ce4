// Making a PPF 3.0 patch from an original and a modified image.
//
// Both images are compared in bounded blocks, front to back; the differing
// bytes are covered by records placed for the least patch size, and the patch
// is written sequentially as the comparison goes. Memory stays bounded
// whatever the images' size.
//
// The images are also taken as raw CD sectors: a changed data sector of the
// modified image whose EDC/ECC no longer match its contents is counted, and
// with MakeOptions::mendSectors the patch carries the recomputed codes. A
// sector that was inconsistent in the original already is deliberate (copy
// protection) or damaged: it is kept as the modified image has it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ppf/format.h"
#include "ppf/ppf_file.h"

namespace ppf {

// A stretch of changes up to this long gets the least-size placement over it
// as a whole; a longer one is placed window by window (see RecordPlanner).
constexpr size_t kExactStretch = 1 << 20;
// The images are compared in blocks of this size: 446 raw CD sectors, about
// 1 MiB, so that every block starts on a sector.
constexpr size_t kCompareBlock = 446 * 2352;

struct Span {
    uint64_t offset;
    uint32_t length;
};

// Places records over the differing bytes of a stretch so that their total
// size (a header per record plus `perByte` bytes per byte covered: the new
// byte, and its undo byte with undo data) is the least possible.
//
// Covering a gap of equal bytes between two changes costs its bytes but can
// save a record's header; a gap of separation() equal bytes or more never
// pays, so the bytes split there into stretches that are placed on their own.
// Within a stretch a dynamic program over the byte positions finds the least
// size: cost(p) is the least size covering all changes before p, reached
// either by leaving byte p-1 uncovered (when it is equal) or by a record
// [q, p) of at most maxLength bytes after the cover up to q.
class RecordPlanner {
public:
    explicit RecordPlanner(unsigned perByte, unsigned maxLength = kMaxRecordLength,
                           unsigned header = kRecordHeaderSize);

    // The length from which a gap of equal bytes separates two stretches.
    size_t separation() const { return separation_; }
    // Appends to `spans` (offsets from `base`) the records covering every
    // byte i < count where from[i] != to[i], or i >= fromCount (bytes past
    // the original's end always count as changed), in ascending order.
    void plan(const uint8_t* from, const uint8_t* to, size_t count, size_t fromCount,
              uint64_t base, std::vector<Span>& spans);
    // The size the records take in a patch.
    uint64_t size(const std::vector<Span>& spans) const;

private:
    void planStretch(const uint8_t* from, const uint8_t* to, size_t begin, size_t end,
                     size_t fromCount, uint64_t base, std::vector<Span>& spans);

    unsigned perByte_;
    unsigned maxLength_;
    unsigned header_;
    size_t separation_;
    std::vector<uint8_t> choice_;  // per position: 0 skip, else the record length
};

struct MakeOptions {
    std::array<uint8_t, kDescriptionSize> description;  // code page 437, padded
    uint8_t imageType = 0;   // 0 BIN, 1 GI: where the validation block lies
    bool undoData = true;
    bool blockCheck = true;  // when the original is long enough for the block
    bool hasDiz = false;
    std::string diz;         // FILE_ID.DIZ text, at most kDizMaxText bytes
    // Raw CD sectors (2352 bytes from offset 0): where a changed data sector
    // of the modified image has stale EDC/ECC, the patch carries its
    // recomputed codes (the modified file itself is not changed).
    bool mendSectors = false;
    MakeOptions() { description.fill(' '); }
};

struct MakeStats {
    uint64_t originalSize = 0;
    uint64_t modifiedSize = 0;
    uint64_t records = 0;
    uint64_t patchSize = 0;
    uint64_t changedBytes = 0;  // bytes the patch changes (every byte past the original's end)
    uint64_t dataBytes = 0;     // bytes the records cover
    bool blockWritten = false;  // false without block check or when the original is too short
    // Changed data sectors of the modified image (raw 2352-byte sectors):
    uint64_t dataSectors = 0;   // all of them
    uint64_t staleSectors = 0;  // whose codes do not match (mended with mendSectors)
    uint64_t keptSectors = 0;   // also stale, but already inconsistent in the original:
                                // deliberate or damaged, kept as the modified image has them
};

enum class MakeFailure {
    None,
    Identical,     // the images are the same: nothing to patch
    Shorter,       // the modified image is shorter: a patch cannot shrink an image
    OriginalRead,  // reading the original failed
    ModifiedRead,  // reading the modified image failed
    PatchWrite,    // writing the patch failed
};

struct MakeError {
    MakeFailure failure = MakeFailure::None;
    std::string message;  // one line, without the file's name
    explicit operator bool() const { return failure != MakeFailure::None; }
};

// Makes the PPF 3.0 patch that turns `original` into `modified`, in two
// steps: prepare() looks at the inputs before anything is written (their
// sizes, the validation block); write() compares them and writes the patch
// front to back into the empty file `patch`. `done` (may be null) is called
// after each block with the number of bytes compared so far. After a failure
// of write() `patch` may hold part of a patch: the caller discards it.
class PatchMaker {
public:
    PatchMaker(File& original, File& modified, const MakeOptions& options);
    ~PatchMaker();
    PatchMaker(const PatchMaker&) = delete;
    PatchMaker& operator=(const PatchMaker&) = delete;

    bool prepare(MakeError& error);
    bool write(File& patch, MakeError& error, const std::function<void(uint64_t)>& done = nullptr);
    const MakeStats& stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Both steps at once.
bool makePatch(File& original, File& modified, File& patch, const MakeOptions& options,
               MakeStats& stats, MakeError& error,
               const std::function<void(uint64_t)>& done = nullptr);

}  // namespace ppf
