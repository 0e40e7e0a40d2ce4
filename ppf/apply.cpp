/*
 * Streams a patch's records from its file and uses them to change an image or to test what it
 * holds. forEachRecord is the base: it loads one checkpoint's segment at a time and hands decoded
 * records to a visitor, in file order or reversed. Writing sends them through a WriteCoalescer to
 * a sink, which writes the image or just reports ranges; checking lays them over the validation
 * block or compares them with image bytes. The PatchInfo must describe this same patch, and a
 * segment that no longer fits it stops the pass. An image that differs is a result, not an error:
 * the checks then return true.
 */
#include "ppf/apply.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <map>

#include "ppf/text.h"

namespace ppf {

namespace {

// Reads one segment of the patch and finds where its records start; the
// framing must be as the first pass saw it.
bool readSegment(File& patch, const PatchInfo& info, const RecordFraming& framing, size_t s,
                 std::vector<uint8_t>& segment, std::vector<size_t>& starts, Error& error) {
    const size_t segments = info.checkpoints.size();
    const Checkpoint& cp = info.checkpoints[s];
    // A segment runs to the next checkpoint, or to recordsEnd for the last one, and the record
    // count is bounded likewise. With checkpoints at indexes 0 and 100 and 130 records in all,
    // segment 1 must hold 30.
    const uint64_t end = s + 1 < segments ? info.checkpoints[s + 1].patchOffset : info.recordsEnd;
    const uint64_t endIndex = s + 1 < segments ? info.checkpoints[s + 1].index : info.recordCount;
    segment.resize(static_cast<size_t>(end - cp.patchOffset));
    std::string detail;
    size_t got = 0;
    if (!readFully(patch, cp.patchOffset, segment.data(), segment.size(), got, detail))
        return readFailed(error, ErrorKind::PatchRead, detail);
    if (got != segment.size()) return patchChanged(error);

    starts.clear();
    const size_t header = framing.headerSize();
    // The tests compare sizes with the bytes left, so nothing is read past the segment: the header
    // must be there before sizeAt looks at it, and the whole record before its start is kept.
    for (size_t p = 0; p < segment.size();) {
        if (segment.size() - p < header) return patchChanged(error);
        const size_t recordSize = framing.sizeAt(segment.data() + p);
        if (segment.size() - p < recordSize) return patchChanged(error);
        starts.push_back(p);
        p += recordSize;
    }
    // Records can fill the segment exactly and still be too many or too few, which would give
    // visitors wrong indexes.
    if (starts.size() != endIndex - cp.index) return patchChanged(error);
    return true;
}

}  // namespace

// Returns true also when the visitor stops early, so a caller that must tell a stop from a full
// pass keeps its own flag, as sinkFailed and imageUnreadable do below. `done` is not called for
// the segment in which the visitor stopped.
bool forEachRecord(File& patch, const PatchInfo& info, Order order,
                   const std::function<bool(const Record&)>& visit, Error& error,
                   const std::function<void(uint64_t)>& done) {
    const RecordFraming framing(info);
    const size_t segments = info.checkpoints.size();
    // Records are decoded from this buffer, which is refilled for each segment, so a visitor must
    // not keep pointers to their bytes.
    std::vector<uint8_t> segment;
    std::vector<size_t> starts;
    uint64_t visited = 0;
    for (size_t k = 0; k < segments; ++k) {
        // Record sizes can be followed only forwards, so reverse order takes the segments from the
        // last and, inside each, the collected starts from the last. A segment with indexes 100 to
        // 102 is visited as 102, 101, 100, and record.index still tells the place in the file.
        const size_t s = order == Order::Forward ? k : segments - 1 - k;
        if (!readSegment(patch, info, framing, s, segment, starts, error)) return false;
        const Checkpoint& cp = info.checkpoints[s];
        for (size_t i = 0; i < starts.size(); ++i) {
            const size_t j = order == Order::Forward ? i : starts.size() - 1 - i;
            Record record = framing.decode(segment.data() + starts[j], cp.patchOffset + starts[j]);
            record.index = cp.index + j;
            // Visitors add offset and length without a check of their own, so a record beyond the
            // addressable range has to end the pass here.
            if (!withinAddressable(record.offset, record.length)) return patchChanged(error);
            if (!visit(record)) return true;
        }
        visited += starts.size();
        if (done) done(visited);
    }
    return true;
}

// At least 256 bytes are set aside whatever capacity is asked for. add does not compare a single
// count with the buffer's size, so callers must keep each count within it.
WriteCoalescer::WriteCoalescer(size_t capacity, Sink sink)
    : buffer_(std::max<size_t>(capacity, 256)), sink_(std::move(sink)) {}

// With start_ 100 and length_ 10, offset 110 touches the range and joins it, while 99 or 111 sends
// the range out and starts a new one. False means the sink refused the earlier range; the new
// bytes are then not stored.
bool WriteCoalescer::add(uint64_t offset, const uint8_t* data, size_t count) {
    if (count == 0) return true;
    // offset >= start_ must be tested before the subtraction, which is unsigned and would wrap for
    // a lower offset.
    if (length_ > 0 && offset >= start_ && offset - start_ <= length_ &&
        offset - start_ + count <= buffer_.size()) {
        const size_t at = static_cast<size_t>(offset - start_);
        std::memcpy(buffer_.data() + at, data, count);
        // Bytes laid inside the range must not shorten it: 3 bytes at 102 over a range of 10 from
        // 100 leave length_ at 10.
        length_ = std::max(length_, at + count);
        return true;
    }
    if (!flush()) return false;
    start_ = offset;
    std::memcpy(buffer_.data(), data, count);
    length_ = count;
    return true;
}

// Needed once more after the last add, or the range still gathered is never handed out.
bool WriteCoalescer::flush() {
    if (length_ == 0) return true;
    const size_t count = length_;
    // Cleared before the sink runs, so a refused range is dropped and not sent again by another
    // flush.
    length_ = 0;
    return sink_(start_, buffer_.data(), count);
}

bool expectedBlock(File& patch, const PatchInfo& info, bool patched,
                   std::array<uint8_t, kBlockSize>& block, Error& error) {
    error = Error{};
    block = info.block;
    if (!patched || !info.blockCheck) return true;
    const uint64_t from = info.blockOffset, to = info.blockOffset + kBlockSize;
    // File order matters: where records overlap, the later one's bytes must end on top, as they do
    // when the patch is applied.
    return forEachRecord(patch, info, Order::Forward, [&](const Record& r) {
        // For a block at 1000, a record of 20 bytes at 990 gives a = 1000 and b = 1010, so ten
        // bytes from r.data + 10 go to the block's start. A record outside the block gives a >= b
        // and copies nothing.
        const uint64_t a = std::max(r.offset, from), b = std::min(r.offset + r.length, to);
        if (a < b) std::memcpy(block.data() + (a - from), r.data + (a - r.offset), b - a);
        return true;
    }, error);
}

bool checkImage(File& image, const PatchInfo& info, const std::array<uint8_t, kBlockSize>& expected,
                Validation& result, Error& error) {
    result = Validation{};
    error = Error{};
    std::string detail;
    if (!image.size(result.imageSize, detail))
        return readFailed(error, ErrorKind::ImageRead, detail);
    if (info.sizeCheck) {
        result.sizeChecked = true;
        result.sizeOk = result.imageSize == info.imageSize;
    }
    result.withinImage = info.maxEnd <= result.imageSize;
    // Without a block check blockOk keeps its default of true, so ok() rests on the size and on
    // how far the records reach.
    if (!info.blockCheck) return true;

    result.blockChecked = true;
    std::array<uint8_t, kBlockSize> actual{};
    size_t got = 0;
    if (!readFully(image, info.blockOffset, actual.data(), kBlockSize, got, detail))
        return readFailed(error, ErrorKind::ImageRead, detail);
    // A read cut short by the image's end leaves `got` below kBlockSize, and the first missing
    // byte counts as a difference.
    for (size_t i = 0; i < kBlockSize; ++i) {
        if (i >= got || actual[i] != expected[i]) {
            result.blockOk = false;
            result.blockDifference = info.blockOffset + i;
            break;
        }
    }
    return true;
}

bool validateImage(File& patch, File& image, const PatchInfo& info, bool patched,
                   Validation& result, Error& error) {
    std::array<uint8_t, kBlockSize> expected;
    if (!expectedBlock(patch, info, patched, expected, error)) return false;
    return checkImage(image, info, expected, result, error);
}

bool validateInterruptedImage(File& patch, File& image, const PatchInfo& info, Direction direction,
                              Validation& result, Error& error) {
    const bool undo = direction == Direction::Undo;
    std::array<uint8_t, kBlockSize> before;
    // Before an apply the image holds the stored block, before an undo the patched one, so `undo`
    // serves as the `patched` argument.
    if (!expectedBlock(patch, info, undo, before, error)) return false;
    // Ends here on a read failure, with error set and false returned, on a plain match, and when
    // the patch has no block check. Past this line there is a block and it differs.
    if (!checkImage(image, info, before, result, error) || result.blockOk) return !error;
    std::array<uint8_t, kBlockSize> actual{};
    size_t got = 0;
    std::string detail;
    if (!readFully(image, info.blockOffset, actual.data(), kBlockSize, got, detail))
        return readFailed(error, ErrorKind::ImageRead, detail);
    // Per byte of the block, the values it may hold: 256 bits each.
    std::vector<std::bitset<256>> allowed(kBlockSize);
    // A byte that was 0x11 and that records set to 0x22 and then 0x33 may hold any of the three,
    // depending on where the run stopped; 0x44 is refused. Each byte is judged alone, so the order
    // of the records does not matter.
    for (size_t i = 0; i < kBlockSize; ++i) allowed[i].set(before[i]);
    const uint64_t from = info.blockOffset, to = info.blockOffset + kBlockSize;
    bool ok = forEachRecord(patch, info, Order::Forward, [&](const Record& r) {
        const uint8_t* bytes = undo ? r.undo : r.data;
        const uint64_t a = std::max(r.offset, from), b = std::min(r.offset + r.length, to);
        for (uint64_t x = a; x < b; ++x) allowed[x - from].set(bytes[x - r.offset]);
        return true;
    }, error);
    if (!ok) return false;
    result.blockOk = true;
    for (size_t i = 0; i < kBlockSize; ++i) {
        if (i >= got || !allowed[i].test(actual[i])) {
            result.blockOk = false;
            result.blockDifference = from + i;
            break;
        }
    }
    return true;
}

namespace {

// Ranges already seen, disjoint, start -> end.
using Covered = std::map<uint64_t, uint64_t>;

// Calls `compare` on each part of [begin, end) that no range in `covered`
// covers; stops when it returns false.
template <typename Compare>
bool compareUncovered(const Covered& covered, uint64_t begin, uint64_t end, const Compare& compare) {
    uint64_t cur = begin;
    // upper_bound finds the first range that starts after begin, so only the one before it can
    // cover begin. With [10, 20) and [30, 40) covered, a call for [15, 35) moves to 20, compares
    // [20, 30), then jumps to 40 and ends.
    auto it = covered.upper_bound(begin);
    if (it != covered.begin()) cur = std::max(cur, std::prev(it)->second);
    while (cur < end) {
        const uint64_t gapEnd = (it != covered.end() && it->first < end) ? it->first : end;
        if (cur < gapEnd && !compare(cur, gapEnd)) return false;
        if (it == covered.end() || it->first >= end) break;
        cur = std::max(cur, it->second);
        ++it;
    }
    return true;
}

// Adds [begin, end) to `covered`, merging the ranges it touches.
void cover(Covered& covered, uint64_t begin, uint64_t end) {
    // Adding [20, 30) to [10, 20) and [30, 40) takes in the left range first, giving [10, 30),
    // then the right one, leaving [10, 40). The merging keeps the ranges disjoint, which
    // compareUncovered relies on when it looks at just one range before begin.
    uint64_t s = begin, e = end;
    auto it = covered.upper_bound(s);
    if (it != covered.begin()) {
        auto before = std::prev(it);
        if (before->second >= s) {
            s = before->first;
            e = std::max(e, before->second);
            it = covered.erase(before);
        }
    }
    while (it != covered.end() && it->first <= e) {
        e = std::max(e, it->second);
        it = covered.erase(it);
    }
    covered.emplace_hint(it, s, e);
}

// Whether the image holds what writing the patch in `direction` leaves
// behind. The byte that counts is the one written last: applying writes in
// file order, undoing in reverse.
bool holdsWhatWritingLeaves(File& patch, File& image, const PatchInfo& info, Direction direction,
                            Holding& result, Error& error,
                            const std::function<void(uint64_t)>& done) {
    result = Holding{};
    error = Error{};
    std::string detail;
    uint64_t size = 0;
    if (!image.size(size, detail))
        return readFailed(error, ErrorKind::ImageRead, detail);
    if (info.maxEnd > size) {
        // The last byte of the record that reaches furthest survives every
        // later record and lies past the end.
        result.holds = false;
        result.difference = size;
        return true;
    }

    // The records are visited last written first; a byte counts only for the
    // record that writes it last. Records that may overlap keep the ranges already
    // seen in `covered` (disjoint, start -> end); ordered records never do.
    const bool track = !info.ordered;
    Covered covered;
    // The image bytes of the record being visited, indexed from its offset; a record's length must
    // fit in it.
    uint8_t current[256];
    // Carries a failed image read out of the visitor, whose early stop forEachRecord reports as
    // true.
    bool imageUnreadable = false;
    auto compare = [&](const Record& r, uint64_t a, uint64_t b) {
        for (uint64_t x = a; x < b; ++x) {
            const uint8_t* bytes = direction == Direction::Apply ? r.data : r.undo;
            if (current[x - r.offset] != bytes[x - r.offset]) {
                result.holds = false;
                result.difference = x;
                return false;
            }
        }
        return true;
    };
    // If two records write offset 50, first 0xAA and then 0xBB, an apply check visits the second
    // one first and wants 0xBB. Offset 50 is then covered, and the first record is not compared
    // there.
    const Order lastWrittenFirst = direction == Direction::Apply ? Order::Reverse : Order::Forward;
    bool ok = forEachRecord(patch, info, lastWrittenFirst, [&](const Record& r) {
        if (r.length == 0) return true;
        size_t got = 0;
        if (!readFully(image, r.offset, current, r.length, got, detail)) {
            imageUnreadable = true;
            return false;
        }
        if (got < r.length) {  // the image shrank since its size was taken
            result.holds = false;
            result.difference = r.offset + got;
            return false;
        }
        const uint64_t end = r.offset + r.length;
        if (!track) return compare(r, r.offset, end);

        // Compare the parts no later record covers, then cover this one.
        const bool same = compareUncovered(covered, r.offset, end, [&](uint64_t a, uint64_t b) {
            return compare(r, a, b);
        });
        if (same) cover(covered, r.offset, end);
        return same;
    }, error, done);
    if (!ok) return false;
    if (imageUnreadable)
        return readFailed(error, ErrorKind::ImageRead, detail);
    return true;
}

}  // namespace

bool imageHoldsPatch(File& patch, File& image, const PatchInfo& info, Holding& result,
                     Error& error, const std::function<void(uint64_t)>& done) {
    return holdsWhatWritingLeaves(patch, image, info, Direction::Apply, result, error, done);
}

bool imageHoldsOriginal(File& patch, File& image, const PatchInfo& info, Holding& result,
                        Error& error, const std::function<void(uint64_t)>& done) {
    if (!info.undoData) {
        // Without undo data there is nothing to compare, so the answer is "does not hold" with no
        // error, while an undo through forEachCoalescedWrite fails for the same lack.
        result = Holding{false, 0};
        error = Error{};
        return true;
    }
    return holdsWhatWritingLeaves(patch, image, info, Direction::Undo, result, error, done);
}

namespace {

// Hands writePatch's coalesced writes to `sink` in the order they are written: the new
// bytes in file order, or the undo bytes in the order that restores the
// original (where records overlap, the first record's original bytes are the
// oldest, so they go last).
bool forEachCoalescedWrite(File& patch, const PatchInfo& info, Direction direction, const WriteCoalescer::Sink& sink,
                WriteStats& stats, Error& error, const std::function<void(uint64_t)>& done) {
    stats = WriteStats{};
    error = Error{};
    if (direction == Direction::Undo && !info.undoData)
        return formatError(error, Fault::None, "the patch carries no undo data");
    bool sinkFailed = false;
    WriteCoalescer writes(kCoalescedWriteLimit, [&](uint64_t offset, const uint8_t* data, size_t count) {
        if (!sink(offset, data, count)) {
            sinkFailed = true;
            return false;
        }
        // Counted once the sink has accepted the range, whereas stats.records counts records given
        // to the coalescer, which may still be waiting in it.
        ++stats.writes;
        stats.bytes += count;
        return true;
    });
    // Ordered records can be undone forwards, which lets adjacent ones join. Overlapping ones need
    // the reverse: with undo bytes 0x01 in the first record and 0xAA in a later one at the same
    // offset, the first is written last and leaves 0x01.
    const Order order = direction == Direction::Undo && !info.ordered ? Order::Reverse : Order::Forward;
    bool ok = forEachRecord(patch, info, order, [&](const Record& r) {
        if (!writes.add(r.offset, direction == Direction::Apply ? r.data : r.undo, r.length))
            return false;
        ++stats.records;
        return true;
    }, error, done);
    // When the patch cannot be read to its end, the gathered range is not sent, though earlier
    // ranges have already reached the sink.
    if (!ok) return false;
    // The last range is still in the buffer here. flush's result can be ignored because a refusal
    // sets sinkFailed.
    if (!sinkFailed) writes.flush();
    return !sinkFailed;
}

}  // namespace

bool forEachWriteRange(File& patch, const PatchInfo& info, Direction direction,
                       const RangeSink& range, Error& error) {
    // Shares writePatch's pass, so ranges come out with the same limits and in the same order; the
    // counts are dropped.
    WriteStats stats;
    return forEachCoalescedWrite(patch, info, direction, [&](uint64_t offset, const uint8_t*, size_t count) {
        return range(offset, count);
    }, stats, error, nullptr) || !error;  // a sink that stops is no error
}

// A failure can leave the image partly written; stats then tell how many writes went through.
bool writePatch(File& patch, File& image, const PatchInfo& info, Direction direction,
                WriteStats& stats, Error& error, const std::function<void(uint64_t)>& done) {
    Error writeError;
    const bool ok = forEachCoalescedWrite(patch, info, direction, [&](uint64_t offset, const uint8_t* data, size_t count) {
        std::string detail;
        if (image.writeAt(offset, data, count, detail)) return true;
        fail(writeError, ErrorKind::ImageWrite, Fault::None,
             "writing " + dec(count) + " bytes at offset " + hex(offset) + " failed: " + detail);
        return false;
    }, stats, error, done);
    // The shared pass returns false with `error` empty when the sink refuses, so the details of a
    // failed write are kept apart and copied in here.
    if (writeError) error = writeError;
    return ok;
}

}  // namespace ppf
