// The CD sectors a patch touches: their state before and after the write,
// which of them get their EDC and parity recomputed (-e), and the one step
// that writes those codes.
//
// A sector is touched when any byte a record writes lies in it. The touched-
// sector pass reads only those sectors and the patch, so its cost depends on
// the patch, never on the image's size, and its memory on neither.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ppf/apply.h"
#include "ppf/sector.h"

namespace ppf {

enum class CodeRule {
    // The patch goes onto an image that does not hold it yet: mend the touched
    // data sectors that are consistent before the write and stale after it.
    Apply,
    // The image already holds the patch: mend the touched data sectors that
    // are stale now (their state before the patch is unknown).
    AlreadyPatched,
    // Undo: mend the touched sectors whose codes an apply with -e recomputed,
    // so that the original comes back byte for byte; a sector that was stale
    // before the patch keeps its codes.
    Undo,
};

// Bytes of recomputed codes to be written at one image offset.
struct CodeRange {
    uint64_t offset;
    uint64_t at;     // into CodePlan::bytes
    uint32_t count;
};

struct SectorMend {
    uint64_t sector;
    // A hash of the whole sector as the write leaves it: the code write
    // checks it before it writes, so a sector changed meanwhile stays as it is.
    uint64_t fingerprint;
    uint32_t firstRange;  // index into CodePlan::ranges
    uint32_t rangeCount;
};

struct CodePlan {
    uint64_t dataSectors = 0;  // touched data sectors (before or after the write)
    uint64_t staleBefore = 0;  // of them, stale before the write
    uint64_t staleAfter = 0;   // stale after the write if nothing is mended
    uint64_t kept = 0;         // stale after the write, not mended: they did not match before the patch
    uint64_t reshaped = 0;     // stale after the write, not mended: the write changed their kind
    // For Apply and Undo with `checkHolding`: every byte the records write is
    // in the image, or differs only in code bytes that recomputing the sector
    // with the records laid over it gives (what -e left there).
    bool holdsExceptCodes = false;
    std::vector<SectorMend> mends;
    std::vector<CodeRange> ranges;
    std::vector<uint8_t> bytes;

    uint64_t mendCount() const { return mends.size(); }
};

// Touches (a sector and a record that writes into it) the pass holds at once.
constexpr size_t kSectorWindowTouches = 512 * 1024;

// Reads the touched sectors and works out, without writing, the state the
// write leaves them in and the codes `rule` recomputes. The touches are
// planned in windows of about `windowTouches` (more only where one bucket of
// sectors holds more), so memory stays bounded however many records the
// patch has. A run of touched sectors that starts in a hole of a sparse image
// is read only from where the image's data starts again.
bool planSectorCodes(File& patch, File& image, const PatchInfo& info, CodeRule rule,
                     bool checkHolding, CodePlan& plan, Error& error,
                     size_t windowTouches = kSectorWindowTouches);

struct CodeWriteStats {
    uint64_t sectors = 0;  // sectors whose codes were written
    uint64_t changed = 0;  // planned sectors left alone: they changed since the plan
    uint64_t bytes = 0;
};

// The one step that writes recomputed codes into the image: for each planned
// sector it checks (with `verify`) that the image still holds the sector as
// planned, then writes that sector's code byte ranges. Without `verify` the
// caller vouches that the image is as planned (it has just written it).
bool writeSectorCodes(File& image, const CodePlan& plan, CodeWriteStats& stats, Error& error,
                      bool verify = true);

// Finishing an interrupted run that recomputed sector codes: its journal
// lists, after the records' ranges, the code byte ranges it was about to
// write. A journal may come from anyone, so checkListedCodes first makes sure
// that every listed range lies within the code bytes of one data sector that
// the patch touches (`fits`); nothing else may be written on its word.
bool checkListedCodes(File& patch, File& image, const PatchInfo& info,
                      const std::vector<ImageRange>& listed, bool& fits, Error& error);

// Then, once the records are written again, recomputes each listed sector
// from its contents and writes the listed ranges of it: exactly what the
// interrupted run was writing, since its codes too came from the sector as
// the records leave it.
bool finishListedCodes(File& image, const std::vector<ImageRange>& listed, CodeWriteStats& stats,
                       Error& error);

}  // namespace ppf
