/*
 * Scans a PPF patch, then compares an image with it or writes it into one. scanPatch checks the
 * header, walks the records' framing and settles where the records end and a FILE_ID.DIZ trailer
 * begins; its PatchInfo is what the other functions work from, so it has to succeed first on the
 * same file. forEachRecord uses the checkpoints in it to load the records segment by segment,
 * forward or in reverse, and the checks and writers are visitors on top of it. A check returns
 * false when reading fails; an image that does not match returns true and is reported in the
 * result.
 */
#include "ppf/ppf.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <map>

#include "ppf/bytes.h"
#include "ppf/text.h"

namespace ppf {

// Returns false so that a caller can fill the error and fail in one return statement. An earlier
// error in the same object is replaced.
bool fail(Error& error, ErrorKind kind, Fault fault, std::string message) {
    error.kind = kind;
    error.fault = fault;
    error.message = std::move(message);
    return false;
}

namespace {

bool formatError(Error& error, Fault fault, std::string message) {
    return fail(error, ErrorKind::PatchFormat, fault, std::move(message));
}

bool patchReadError(Error& error, const std::string& detail) {
    return fail(error, ErrorKind::PatchRead, Fault::None, "reading failed: " + detail);
}

// For a patch whose bytes no longer agree with the size or framing taken earlier. It counts as a
// read failure, since the format itself was accepted before.
bool changedError(Error& error) {
    return fail(error, ErrorKind::PatchRead, Fault::Changed,
                "the file changed while it was being read");
}

// The magic's version digits, printable for a message.
std::string versionText(const uint8_t* p) {
    // Quotes and backslashes are escaped along with unprintable bytes because the text is put
    // between quotes in the message: the bytes '3' and 0x00 give PPF3\x00.
    std::string text = "PPF";
    for (int i = 0; i < 2; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
            text += static_cast<char>(p[i]);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", p[i]);
            text += esc;
        }
    }
    return text;
}

// Reads forward through [position, end) keeping a bounded buffer.
class SequentialReader {
public:
    // The position must not lie past the end, since remaining() subtracts without checking. The
    // capacity bounds both the memory used and the largest need().
    SequentialReader(File& file, uint64_t position, uint64_t end, size_t capacity)
        : file_(file), position_(position), end_(end), buffer_(capacity) {}

    uint64_t position() const { return position_; }
    uint64_t remaining() const { return end_ - position_; }

    // The next `count` bytes (count <= remaining(), count <= capacity), or
    // nullptr on a read error.
    const uint8_t* need(size_t count, std::string& error) {
        // Bytes already buffered are returned in place. Otherwise the unread rest moves to the
        // front and reading goes on behind it: with position_ 1000 and 3 bytes left, the file is
        // read from 1003 into index 3. The returned pointer holds only until the next need(),
        // which may move or overwrite the bytes.
        if (length_ - cursor_ >= count) return buffer_.data() + cursor_;
        size_t have = length_ - cursor_;
        std::memmove(buffer_.data(), buffer_.data() + cursor_, have);
        cursor_ = 0;
        length_ = have;
        uint64_t from = position_ + have;
        // Fills the whole free buffer, not just `count` bytes, so that the small requests that
        // follow are met without another read. The cap at end_ keeps the read inside the range.
        size_t want = static_cast<size_t>(
            std::min<uint64_t>(buffer_.size() - have, end_ - from));
        size_t got = 0;
        if (!readFully(file_, from, buffer_.data() + have, want, got, error)) return nullptr;
        length_ += got;
        if (length_ < count) {
            error = "the file ended before its size said";
            return nullptr;
        }
        return buffer_.data();
    }

    // A skip beyond the buffered bytes drops them and reads nothing; the next need() starts at the
    // new position. The caller keeps `count` within remaining().
    void skip(uint64_t count) {
        if (count <= length_ - cursor_) {
            cursor_ += static_cast<size_t>(count);
        } else {
            cursor_ = length_ = 0;
        }
        position_ += count;
    }

private:
    File& file_;
    uint64_t position_;
    uint64_t end_;
    std::vector<uint8_t> buffer_;
    // buffer_[cursor_, length_) holds the file's bytes from position_ on. Any change to one of
    // these has to keep the others in step.
    size_t cursor_ = 0;
    size_t length_ = 0;
};

// Totals up to a record boundary. A copy goes into each candidate that is hit, so the scan can
// return to that boundary after the walk has run on into trailer text.
struct WalkStats {
    uint64_t count = 0;
    uint64_t dataBytes = 0;
    // Exclusive end of the furthest write; records of length 0 do not count.
    uint64_t maxEnd = 0;
    // Holds while every non-empty record starts at or after the end of all earlier ones. The
    // records then cannot overlap, which lets undo run forward and spares imageHoldsPatch its
    // range tracking.
    bool ordered = true;
    // Checkpoints set before this boundary, not counting one at the boundary itself.
    size_t checkpoints = 0;
};

struct TrailerCandidate {
    uint64_t position;  // where "@BEGIN_FILE_ID.DIZ" starts
    DizLength length;
    bool hit = false;   // a record boundary falls on it
    WalkStats stats;    // the records before it
};

}  // namespace

// Works in three stages: the header, the possible trailer positions, then one walk over the
// records that picks among them. `info` is filled along the way, so after a failure it holds only
// part of the result.
bool scanPatch(File& patch, PatchInfo& info, Error& error) {
    info = PatchInfo{};
    error = Error{};
    std::string detail;
    uint64_t size = 0;
    if (!patch.size(size, detail)) return patchReadError(error, detail);
    info.patchSize = size;

    // Large enough for the longest header, so one read serves all versions; `avail` then tells how
    // much of it the file really has.
    uint8_t head[kHeaderSize + 4 + kBlockSize];
    size_t avail = 0;
    if (!readFully(patch, 0, head, static_cast<size_t>(std::min<uint64_t>(size, sizeof head)),
                   avail, detail))
        return patchReadError(error, detail);

    // A file shorter than the magic that agrees with it so far, even an empty one, is reported as
    // cut short: "PP" is a truncated header, "PX" is not a PPF patch.
    if (avail < 3 || std::memcmp(head, "PPF", 3) != 0) {
        if (avail < 3 && std::memcmp(head, "PPF", avail) == 0)
            return formatError(error, Fault::TruncatedHeader,
                               "the header is cut short: " + dec(avail) + " of " +
                                   dec(kHeaderSize) + " bytes");
        return formatError(error, Fault::BadMagic,
                           "not a PPF patch: it does not start with \"PPF\"");
    }
    if (avail < 5)
        return formatError(error, Fault::TruncatedHeader,
                           "the header is cut short: " + dec(avail) + " of " +
                               dec(kHeaderSize) + " bytes");
    // The second digit must be '0', so "PPF30" gives version 3 while "PPF31" is unknown.
    if (head[4] == '0' && head[3] >= '1' && head[3] <= '3') {
        info.version = head[3] - '0';
    } else {
        return formatError(error, Fault::UnknownVersion,
                           "unknown PPF version \"" + versionText(head + 3) +
                               "\" (known: PPF10, PPF20, PPF30)");
    }
    const std::string name = "PPF" + dec(info.version) + "0";
    if (avail < kHeaderSize)
        return formatError(error, Fault::TruncatedHeader,
                           "the " + name + " header is cut short: " + dec(avail) + " of " +
                               dec(kHeaderSize) + " bytes");
    info.encoding = head[5];
    // The encoding byte repeats the version less one: 0, 1 and 2 for PPF10, PPF20 and PPF30.
    if (info.encoding != info.version - 1)
        return formatError(error, Fault::BadHeader,
                           "the header says " + name + " but its encoding byte is " +
                               dec(info.encoding) + ", not " + dec(info.version - 1));
    std::memcpy(info.description.data(), head + 6, kDescriptionSize);

    const size_t withBlock = kHeaderSize + 4 + kBlockSize;
    // Each branch sets recordsBegin only after `avail` has shown that the file reaches that far.
    // The trailer search and the reader subtract from the file size and depend on it.
    if (info.version == 1) {
        info.recordsBegin = kHeaderSize;
    } else if (info.version == 2) {
        if (avail < withBlock)
            return formatError(error, Fault::TruncatedHeader,
                               "the PPF20 header is cut short: " + dec(avail) + " of " +
                                   dec(withBlock) + " bytes");
        // PPF20 has no flags: the image size and the validation block are always there, and the
        // block always lies at the BIN offset.
        info.sizeCheck = true;
        info.imageSize = le32(head + kHeaderSize);
        info.blockCheck = true;
        info.blockOffset = kBinBlockOffset;
        std::memcpy(info.block.data(), head + kHeaderSize + 4, kBlockSize);
        info.recordsBegin = withBlock;
    } else {
        if (avail < kHeaderSize + 4)
            return formatError(error, Fault::TruncatedHeader,
                               "the PPF30 header is cut short: " + dec(avail) + " of " +
                                   dec(kHeaderSize + 4) + " bytes");
        info.imageType = head[56];
        // Other values are refused instead of being read as true. The undo flag in particular
        // decides the size of every record, so a misread flag would shift the whole walk.
        if (head[57] > 1)
            return formatError(error, Fault::BadHeader,
                               "the block check flag is " + dec(head[57]) + ", not 0 or 1");
        if (head[58] > 1)
            return formatError(error, Fault::BadHeader,
                               "the undo data flag is " + dec(head[58]) + ", not 0 or 1");
        info.blockCheck = head[57] == 1;
        info.undoData = head[58] == 1;
        if (info.blockCheck) {
            // The image type only selects the block's offset, so an unknown type is refused only
            // when there is a block to check.
            if (info.imageType > 1)
                return formatError(error, Fault::BadHeader,
                                   "unknown image type " + dec(info.imageType) +
                                       " (known: 0 BIN, 1 GI)");
            if (avail < withBlock)
                return formatError(error, Fault::TruncatedHeader,
                                   "the PPF30 header with its validation block is cut short: " +
                                       dec(avail) + " of " + dec(withBlock) + " bytes");
            info.blockOffset = info.imageType == 0 ? kBinBlockOffset : kGiBlockOffset;
            std::memcpy(info.block.data(), head + kHeaderSize + 4, kBlockSize);
            info.recordsBegin = withBlock;
        } else {
            info.recordsBegin = kHeaderSize + 4;
        }
    }

    // A FILE_ID.DIZ trailer is found by its markers: the end marker and the
    // length field close the file, the begin marker lies at most 3072 bytes of
    // text before it. Every begin marker in that window is a candidate; the
    // record walk below decides which one the records actually end at.
    std::vector<TrailerCandidate> candidates;
    uint64_t dizTextEnd = 0;
    uint32_t lengthField = 0;
    if (info.version >= 2) {
        // The closing length field is 4 bytes wide in PPF20 and 2 bytes in PPF30. PPF10 files are
        // not searched for a trailer at all.
        const size_t lengthSize = info.version == 2 ? 4 : 2;
        // With room for both markers and the length field after recordsBegin, the subtractions
        // below cannot wrap and the window holds at least one begin marker's length.
        if (size >= info.recordsBegin + kDizBeginSize + kDizEndSize + lengthSize) {
            uint8_t tail[kDizEndSize + 4];
            const uint64_t tailAt = size - kDizEndSize - lengthSize;
            size_t got = 0;
            if (!readFully(patch, tailAt, tail, kDizEndSize + lengthSize, got, detail))
                return patchReadError(error, detail);
            if (got == kDizEndSize + lengthSize && std::memcmp(tail, kDizEnd, kDizEndSize) == 0) {
                dizTextEnd = tailAt;
                lengthField = lengthSize == 4 ? le32(tail + kDizEndSize) : le16(tail + kDizEndSize);
                const uint64_t lowest = info.recordsBegin;
                const uint64_t span = kDizMaxText + kDizBeginSize;
                // The window stops at recordsBegin so that header bytes are never taken for a
                // begin marker.
                const uint64_t from = dizTextEnd - lowest > span ? dizTextEnd - span : lowest;
                std::vector<uint8_t> window(static_cast<size_t>(dizTextEnd - from));
                if (!readFully(patch, from, window.data(), window.size(), got, detail))
                    return patchReadError(error, detail);
                if (got != window.size()) return changedError(error);
                // Candidates are collected in ascending position; the walk advances through them
                // with a single index and relies on that order.
                for (size_t i = 0; i + kDizBeginSize <= window.size(); ++i) {
                    if (std::memcmp(window.data() + i, kDizBegin, kDizBeginSize) != 0) continue;
                    const uint64_t at = from + i;
                    const uint64_t text = dizTextEnd - at - kDizBeginSize;
                    DizLength kind = DizLength::Mismatch;
                    // The length field may count the text alone or the text with both markers. For
                    // 100 bytes of text, 100 is TextOnly and 100 plus the two marker sizes is
                    // WithMarkers. Any other value stays a Mismatch, but the candidate is kept as
                    // a fallback.
                    if (lengthField == text) {
                        kind = DizLength::TextOnly;
                    } else if (lengthField == text + kDizBeginSize + kDizEndSize) {
                        kind = DizLength::WithMarkers;
                    }
                    candidates.push_back({at, kind, false, {}});
                }
            }
        }
    }

    // Walk the records' framing from the first record to the end of the file.
    const size_t header = info.recordHeaderSize();
    // With undo data each covered byte takes two bytes in the patch: a PPF30 record of length 4 is
    // 9 + 4 * 2 = 17 bytes long.
    const uint64_t perByte = info.undoData ? 2 : 1;
    SequentialReader reader(patch, info.recordsBegin, size, kSegmentSize);
    std::vector<Checkpoint> checkpoints;
    WalkStats stats;
    // A stop is only noted here, not reported at once: the walk may already be past the true end
    // of the records and reading trailer text as if it were records. The candidates decide later
    // whether it matters.
    enum class Stop { End, Truncated, Bad } stop = Stop::End;
    uint64_t stopAt = 0, stopNeed = 0, stopOffset = 0, stopLength = 0;
    uint64_t lastCheckpoint = 0;
    size_t nextCandidate = 0;
    uint64_t crossIndex = 0, crossAt = 0;  // the record that passed over a candidate
    bool crossed = false;
    uint64_t previousAt = info.recordsBegin;
    for (;;) {
        const uint64_t at = reader.position();
        // A candidate behind the current boundary lies inside the record just walked, so no
        // boundary falls on it. Only the first such record is kept, for the error message; count -
        // 1 is its zero-based index.
        while (nextCandidate < candidates.size() && candidates[nextCandidate].position < at) {
            if (!crossed) {
                crossed = true;
                crossIndex = stats.count - 1;
                crossAt = previousAt;
            }
            ++nextCandidate;
        }
        // The totals are saved before a checkpoint is set here, so a checkpoint at the trailer is
        // not counted among the records'. The walk then goes on, because the marker may be data
        // inside the patch and a later candidate the real one.
        if (nextCandidate < candidates.size() && candidates[nextCandidate].position == at) {
            stats.checkpoints = checkpoints.size();
            candidates[nextCandidate].hit = true;
            candidates[nextCandidate].stats = stats;
            ++nextCandidate;
        }
        if (at == size) break;
        // Checkpoints lie on record boundaries, the first at recordsBegin. A new one is set at the
        // first boundary at least kSegmentSize after the last, so a segment exceeds that size by
        // less than one record and forEachRecord can load it whole.
        if (checkpoints.empty() || at - lastCheckpoint >= kSegmentSize) {
            checkpoints.push_back({at, stats.count});
            lastCheckpoint = at;
        }
        const uint64_t left = reader.remaining();
        if (left < header) {
            stop = Stop::Truncated;
            stopAt = at;
            stopNeed = header;
            break;
        }
        // Only the header is fetched; skip() passes over the data, which the framing does not
        // need.
        const uint8_t* h = reader.need(header, detail);
        if (!h) return patchReadError(error, detail);
        const uint64_t offset = info.version == 3 ? le64(h) : le32(h);
        const uint32_t length = h[header - 1];
        const uint64_t recordSize = header + length * perByte;
        if (left < recordSize) {
            stop = Stop::Truncated;
            stopAt = at;
            stopNeed = recordSize;
            break;
        }
        // Compared by subtraction because offset + length could wrap for a 64-bit offset. Past
        // this test the sum can be formed freely.
        if (offset > kMaxImageEnd - length) {
            stop = Stop::Bad;
            stopAt = at;
            stopOffset = offset;
            stopLength = length;
            break;
        }
        ++stats.count;
        stats.dataBytes += length;
        // A record of length 0 writes nothing, so its offset must not affect the order or the end.
        // For others, a write to [100, 110) followed by one at 105 clears `ordered`, while one at
        // 110 keeps it.
        if (length > 0) {
            if (offset < stats.maxEnd) stats.ordered = false;
            stats.maxEnd = std::max(stats.maxEnd, offset + length);
        }
        previousAt = at;
        reader.skip(recordSize);
    }
    stats.checkpoints = checkpoints.size();

    // The records end at the first begin marker a record boundary falls on
    // whose length field agrees with one of the two conventions; failing
    // that, at one whose length field agrees with neither.
    const TrailerCandidate* chosen = nullptr;
    // An agreeing length field outweighs an earlier position, so a marker in the data that happens
    // to fall on a boundary does not win over the real trailer behind it.
    for (const auto& c : candidates) {
        if (c.hit && c.length != DizLength::Mismatch) {
            chosen = &c;
            break;
        }
    }
    if (!chosen) {
        for (const auto& c : candidates) {
            if (c.hit) {
                chosen = &c;
                break;
            }
        }
    }
    bool lengthAgrees = false;
    for (const auto& c : candidates) lengthAgrees = lengthAgrees || c.length != DizLength::Mismatch;

    const std::string stopRecord = "record " + dec(stats.count + 1) + " at patch offset " + dec(stopAt);
    if (chosen) {
        // Goes back to the totals at the trailer, dropping whatever the walk counted in the text
        // behind it.
        stats = chosen->stats;
        info.recordsEnd = chosen->position;
        info.hasDiz = true;
        info.dizLengthField = lengthField;
        info.dizLength = chosen->length;
        const uint64_t textAt = chosen->position + kDizBeginSize;
        info.diz.resize(static_cast<size_t>(dizTextEnd - textAt));
        size_t got = 0;
        if (!readFully(patch, textAt, &info.diz[0], info.diz.size(), got, detail))
            return patchReadError(error, detail);
        if (got != info.diz.size()) return changedError(error);
    } else if (stop == Stop::Bad && (candidates.empty() || stopAt < candidates.front().position)) {
        // The bad record lies before the first candidate, so the trailer cannot explain it and the
        // record itself is reported.
        return formatError(error, Fault::BadRecord,
                           stopRecord + " writes " + dec(stopLength) + " bytes at image offset " +
                               hex(stopOffset) + ", beyond the largest possible file size");
    } else if (lengthAgrees || (stop != Stop::End && !candidates.empty())) {
        // There are signs of a trailer, but no boundary met it. The record that ran over the first
        // passed candidate is blamed, or else the one where the walk stopped.
        const uint64_t index = crossed ? crossIndex : stats.count;
        const uint64_t at = crossed ? crossAt : stopAt;
        return formatError(error, Fault::TruncatedRecord,
                           "record " + dec(index + 1) + " at patch offset " + dec(at) +
                               " is cut short: the records do not end where the FILE_ID.DIZ "
                               "trailer at offset " +
                               dec(candidates.front().position) + " begins");
    } else if (stop == Stop::Truncated) {
        return formatError(error, Fault::TruncatedRecord,
                           stopRecord + " is cut short: it needs " + dec(stopNeed) +
                               " bytes, only " + dec(size - stopAt) + " remain");
    } else if (stop == Stop::Bad) {
        return formatError(error, Fault::BadRecord,
                           stopRecord + " writes " + dec(stopLength) + " bytes at image offset " +
                               hex(stopOffset) + ", beyond the largest possible file size");
    } else {
        // The records fill the file exactly. Begin markers that no boundary fell on, with a length
        // field that disagrees too, are then taken as record data.
        info.recordsEnd = size;
    }

    // Drops the checkpoints the walk set at or behind the trailer; forEachRecord would otherwise
    // treat them as segments of records.
    checkpoints.resize(stats.checkpoints);
    info.checkpoints = std::move(checkpoints);
    info.recordCount = stats.count;
    info.dataBytes = stats.dataBytes;
    info.maxEnd = stats.maxEnd;
    info.ordered = stats.ordered;
    return true;
}

// Loads one segment at a time, from its checkpoint to the next one or to recordsEnd, so memory
// stays bounded in both directions. The framing is checked again against what the scan found, and
// a disagreement is reported as a changed file.
bool forEachRecord(File& patch, const PatchInfo& info, Order order,
                   const std::function<bool(const Record&)>& visit, Error& error,
                   const std::function<void(uint64_t)>& done) {
    const size_t header = info.recordHeaderSize();
    const size_t perByte = info.undoData ? 2 : 1;
    const size_t segments = info.checkpoints.size();
    std::vector<uint8_t> segment;
    std::vector<size_t> starts;
    std::string detail;
    uint64_t visited = 0;
    for (size_t k = 0; k < segments; ++k) {
        const size_t s = order == Order::Forward ? k : segments - 1 - k;
        const Checkpoint& cp = info.checkpoints[s];
        const uint64_t end = s + 1 < segments ? info.checkpoints[s + 1].patchOffset : info.recordsEnd;
        const uint64_t endIndex = s + 1 < segments ? info.checkpoints[s + 1].index : info.recordCount;
        segment.resize(static_cast<size_t>(end - cp.patchOffset));
        size_t got = 0;
        if (!readFully(patch, cp.patchOffset, segment.data(), segment.size(), got, detail))
            return patchReadError(error, detail);
        if (got != segment.size()) return changedError(error);

        // A record's length stands in its own header, so records can only be found going forward.
        // Their starts are collected first, which makes the reverse order possible.
        starts.clear();
        for (size_t p = 0; p < segment.size();) {
            if (segment.size() - p < header) return changedError(error);
            const size_t recordSize = header + segment[p + header - 1] * perByte;
            if (segment.size() - p < recordSize) return changedError(error);
            starts.push_back(p);
            p += recordSize;
        }
        if (starts.size() != endIndex - cp.index) return changedError(error);

        for (size_t i = 0; i < starts.size(); ++i) {
            const size_t j = order == Order::Forward ? i : starts.size() - 1 - i;
            const uint8_t* p = segment.data() + starts[j];
            Record record;
            record.index = cp.index + j;
            record.patchOffset = cp.patchOffset + starts[j];
            // The 9-byte header is PPF30's, with a 64-bit offset and the length byte last; the
            // shorter one has a 32-bit offset.
            record.offset = header == 9 ? le64(p) : le32(p);
            record.length = p[header - 1];
            // Points into the segment buffer, which the next segment overwrites: a visitor that
            // needs the bytes later has to copy them.
            record.data = p + header;
            record.undo = info.undoData ? p + header + record.length : nullptr;
            if (record.offset > kMaxImageEnd - record.length) return changedError(error);
            // A visitor that stops early is not an error, so it has to remember its own reason for
            // stopping; `done` is not called for this segment.
            if (!visit(record)) return true;
        }
        visited += starts.size();
        if (done) done(visited);
    }
    return true;
}

// The capacity is at least 256 because add() copies a whole record into the empty buffer, and a
// one-byte length allows up to 255 bytes.
RunBuilder::RunBuilder(size_t capacity, Sink sink)
    : buffer_(std::max<size_t>(capacity, 256)), sink_(std::move(sink)) {}

// Joins writes that overlap or touch the current run into one. Newer bytes replace older ones in
// the buffer, so the outcome equals writing the records one after the other. A write that starts
// before the run, leaves a gap or does not fit flushes the run and starts a new one.
bool RunBuilder::add(uint64_t offset, const uint8_t* data, size_t count) {
    if (count == 0) return true;
    if (length_ > 0 && offset >= start_ && offset - start_ <= length_ &&
        offset - start_ + count <= buffer_.size()) {
        const size_t at = static_cast<size_t>(offset - start_);
        std::memcpy(buffer_.data() + at, data, count);
        // A write inside the run must not shorten it: with a run of 10 bytes at 100, 3 bytes at
        // 105 end at 8 and the length stays 10.
        length_ = std::max(length_, at + count);
        return true;
    }
    if (!flush()) return false;
    start_ = offset;
    std::memcpy(buffer_.data(), data, count);
    length_ = count;
    return true;
}

// Has to be called once after the last add(), or the final run never reaches the sink.
bool RunBuilder::flush() {
    if (length_ == 0) return true;
    const size_t count = length_;
    // Cleared before the sink is called, so a run whose sink failed is not handed over a second
    // time.
    length_ = 0;
    return sink_(start_, buffer_.data(), count);
}

// Gives the block an image should hold: the stored one before patching, or with `patched` the
// stored one overlaid with the records. They are visited forward so that where they overlap the
// last one wins, as in writing.
bool expectedBlock(File& patch, const PatchInfo& info, bool patched,
                   std::array<uint8_t, kBlockSize>& block, Error& error) {
    error = Error{};
    block = info.block;
    if (!patched || !info.blockCheck) return true;
    const uint64_t from = info.blockOffset, to = info.blockOffset + kBlockSize;
    return forEachRecord(patch, info, Order::Forward, [&](const Record& r) {
        // Clips the record to the block. A 16-byte record starting 10 bytes before it gives a =
        // from and b = from + 6, so 6 bytes go from r.data + 10 to the block's start. Without an
        // overlap a >= b and nothing is copied.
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
        return fail(error, ErrorKind::ImageRead, Fault::None, "reading failed: " + detail);
    if (info.sizeCheck) {
        result.sizeChecked = true;
        result.sizeOk = result.imageSize == info.imageSize;
    }
    // maxEnd is exclusive, so a patch that writes up to the image's very last byte is still within
    // it.
    result.withinImage = info.maxEnd <= result.imageSize;
    if (!info.blockCheck) return true;

    result.blockChecked = true;
    std::array<uint8_t, kBlockSize> actual{};
    size_t got = 0;
    if (!readFully(image, info.blockOffset, actual.data(), kBlockSize, got, detail))
        return fail(error, ErrorKind::ImageRead, Fault::None, "reading failed: " + detail);
    for (size_t i = 0; i < kBlockSize; ++i) {
        // Bytes the image is too short to have count as different, so the first missing one is
        // reported like a wrong one.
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

// Accepts an image on which an apply or undo may have stopped halfway. The block as it was before
// the operation is tried first; failing that, each byte may hold its earlier value or any value a
// record writes there in this direction.
bool validateInterruptedImage(File& patch, File& image, const PatchInfo& info, Direction direction,
                              Validation& result, Error& error) {
    const bool undo = direction == Direction::Undo;
    std::array<uint8_t, kBlockSize> before;
    if (!expectedBlock(patch, info, undo, before, error)) return false;
    // Ends here on a read error or when the block still matches its state before the operation;
    // `!error` tells the two apart.
    if (!checkImage(image, info, before, result, error) || result.blockOk) return !error;
    std::array<uint8_t, kBlockSize> actual{};
    size_t got = 0;
    std::string detail;
    if (!readFully(image, info.blockOffset, actual.data(), kBlockSize, got, detail))
        return fail(error, ErrorKind::ImageRead, Fault::None, "reading failed: " + detail);
    // Per byte of the block, the values it may hold: 256 bits each.
    std::vector<std::bitset<256>> allowed(kBlockSize);
    for (size_t i = 0; i < kBlockSize; ++i) allowed[i].set(before[i]);
    const uint64_t from = info.blockOffset, to = info.blockOffset + kBlockSize;
    bool ok = forEachRecord(patch, info, Order::Forward, [&](const Record& r) {
        const uint8_t* bytes = undo ? r.undo : r.data;
        const uint64_t a = std::max(r.offset, from), b = std::min(r.offset + r.length, to);
        // Overlapping records can leave several values in one place: a byte that was 0x41 and is
        // written as 0x42 and then 0x43 may hold any of the three, depending on where writing
        // stopped.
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

// Tells whether the image already has the bytes that applying the patch would leave, without
// writing anything. The reported difference is the first one met in the reverse walk, not
// necessarily the lowest offset in the image.
bool imageHoldsPatch(File& patch, File& image, const PatchInfo& info, Holding& result,
                     Error& error, const std::function<void(uint64_t)>& done) {
    result = Holding{};
    error = Error{};
    std::string detail;
    uint64_t size = 0;
    if (!image.size(size, detail))
        return fail(error, ErrorKind::ImageRead, Fault::None, "reading failed: " + detail);
    if (info.maxEnd > size) {
        // The last byte of the record that reaches furthest survives every
        // later record and lies past the end.
        result.holds = false;
        result.difference = size;
        return true;
    }

    // The records are visited last first; a byte counts only for the last
    // record that writes it. Records that may overlap keep the ranges already
    // seen in `covered` (disjoint, start -> end); ordered records never do.
    const bool track = !info.ordered;
    std::map<uint64_t, uint64_t> covered;
    // Holds any record, since a length is at most 255.
    uint8_t current[256];
    bool readFailed = false;
    auto compare = [&](const Record& r, uint64_t a, uint64_t b) {
        for (uint64_t x = a; x < b; ++x) {
            if (current[x - r.offset] != r.data[x - r.offset]) {
                result.holds = false;
                result.difference = x;
                return false;
            }
        }
        return true;
    };
    bool ok = forEachRecord(patch, info, Order::Reverse, [&](const Record& r) {
        if (r.length == 0) return true;
        size_t got = 0;
        if (!readFully(image, r.offset, current, r.length, got, detail)) {
            // Stopping the visit makes forEachRecord return true, so this flag is what carries the
            // image's read error out of the lambda.
            readFailed = true;
            return false;
        }
        if (got < r.length) {  // the image shrank since its size was taken
            result.holds = false;
            result.difference = r.offset + got;
            return false;
        }
        const uint64_t end = r.offset + r.length;
        if (!track) return compare(r, r.offset, end);

        // Compare the parts no later record covers.
        uint64_t cur = r.offset;
        // Starts behind a range that begins at or before this record and reaches into it, then
        // alternates between gaps and covered ranges. With [100, 110) covered, a record at [95,
        // 115) is compared over [95, 100) and [110, 115). If the covered range reaches past the
        // record's end, nothing is compared.
        auto it = covered.upper_bound(r.offset);
        if (it != covered.begin()) cur = std::max(cur, std::prev(it)->second);
        while (cur < end) {
            const uint64_t gapEnd = (it != covered.end() && it->first < end) ? it->first : end;
            if (cur < gapEnd && !compare(r, cur, gapEnd)) return false;
            if (it == covered.end() || it->first >= end) break;
            cur = std::max(cur, it->second);
            ++it;
        }
        // Then add this record's range, merging what it touches.
        uint64_t s = r.offset, e = end;
        // Merging touching ranges keeps the map small and its ranges disjoint, which the lookup
        // above needs: it examines only one range before the record. In the same example, [100,
        // 110) is erased and [95, 115) takes its place.
        it = covered.upper_bound(s);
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
        return true;
    }, error, done);
    if (!ok) return false;
    if (readFailed)
        return fail(error, ErrorKind::ImageRead, Fault::None, "reading failed: " + detail);
    return true;
}

namespace {

// Hands writePatch's runs to `sink` in the order they are written: the new
// bytes in file order, or the undo bytes in the order that restores the
// original (where records overlap, the first record's original bytes are the
// oldest, so they go last).
bool forEachRun(File& patch, const PatchInfo& info, Direction direction, const RunBuilder::Sink& sink,
                WriteStats& stats, Error& error, const std::function<void(uint64_t)>& done) {
    stats = WriteStats{};
    error = Error{};
    // Without undo data the records carry a null `undo` pointer, so this must be refused before
    // any record is visited.
    if (direction == Direction::Undo && !info.undoData)
        return formatError(error, Fault::None, "the patch carries no undo data");
    bool sinkFailed = false;
    // Only runs the sink accepted are counted, so `writes` and `bytes` describe what was really
    // handed on, while `records` may include bytes still in the buffer.
    RunBuilder runs(kRunCapacity, [&](uint64_t offset, const uint8_t* data, size_t count) {
        if (!sink(offset, data, count)) {
            sinkFailed = true;
            return false;
        }
        ++stats.writes;
        stats.bytes += count;
        return true;
    });
    // Undo needs the reverse order only when records may overlap. Ordered records go forward in
    // both directions, which also lets neighbouring ones join into longer runs.
    const Order order = direction == Direction::Undo && !info.ordered ? Order::Reverse : Order::Forward;
    bool ok = forEachRecord(patch, info, order, [&](const Record& r) {
        if (!runs.add(r.offset, direction == Direction::Apply ? r.data : r.undo, r.length))
            return false;
        ++stats.records;
        return true;
    }, error, done);
    if (!ok) return false;
    // The last run is still buffered when the records end. After a sink failure nothing more may
    // be sent, and after a patch read error above the buffered run is dropped.
    if (!sinkFailed) runs.flush();
    return !sinkFailed;
}

}  // namespace

// Goes through the same run building as writePatch, so the ranges are exactly those that would be
// written, in the same order, with no image needed.
bool forEachWriteRange(File& patch, const PatchInfo& info, Direction direction,
                       const RangeSink& range, Error& error) {
    WriteStats stats;
    return forEachRun(patch, info, direction, [&](uint64_t offset, const uint8_t*, size_t count) {
        return range(offset, count);
    }, stats, error, nullptr) || !error;  // a sink that stops is no error
}

bool writePatch(File& patch, File& image, const PatchInfo& info, Direction direction,
                WriteStats& stats, Error& error, const std::function<void(uint64_t)>& done) {
    // Kept apart from `error` because a failing sink only stops the visit and leaves `error`
    // empty. It is copied over at the end, so a false return always carries its cause.
    Error writeError;
    const bool ok = forEachRun(patch, info, direction, [&](uint64_t offset, const uint8_t* data, size_t count) {
        std::string detail;
        if (image.writeAt(offset, data, count, detail)) return true;
        fail(writeError, ErrorKind::ImageWrite, Fault::None,
             "writing " + dec(count) + " bytes at offset " + hex(offset) + " failed: " + detail);
        return false;
    }, stats, error, done);
    if (writeError) error = writeError;
    return ok;
}

}  // namespace ppf
