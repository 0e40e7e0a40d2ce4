/*
 * Reads the structure of a PPF patch in one forward walk over its records, and writes PPF 3.0
 * headers. scanPatch parses the header, searches the end of the file for FILE_ID.DIZ markers,
 * walks the records' framing and then decides where the records end. The marker search has to come
 * before the walk, because the walk saves its totals at each begin marker that a record boundary
 * falls on, and endOfRecords goes back to the totals of the marker it chooses. TrailerSearch and
 * Walk carry this state from step to step; PatchInfo takes the result.
 */
#include "ppf/format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ppf/bytes.h"
#include "ppf/text.h"

namespace ppf {

RecordFraming::RecordFraming(const PatchInfo& info)
    : RecordFraming(info.recordHeaderSize(), info.undoData) {}

// perByte_ is the number of patch bytes spent on one image byte: 2 with undo data, the new and the
// original one. A PPF 3.0 record of length 10 with undo data thus takes 9 + 10 * 2 = 29 bytes.
RecordFraming::RecordFraming(size_t headerSize, bool undoData)
    : headerSize_(headerSize), perByte_(undoData ? 2 : 1), undoData_(undoData) {}

// The header's size decides the width of the offset: 8 bytes in a 9-byte header, otherwise 4. The
// length byte follows it in both.
uint64_t RecordFraming::offsetAt(const uint8_t* p) const {
    return headerSize_ == kRecordHeaderSize ? le64(p) : le32(p);
}

// data and undo point into the caller's buffer, so the record is usable only while those bytes
// stay in place. With a 9-byte header and length 4, data is p + 9 and undo p + 13.
Record RecordFraming::decode(const uint8_t* p, uint64_t patchOffset) const {
    Record record;
    record.index = 0;
    record.patchOffset = patchOffset;
    record.offset = offsetAt(p);
    record.length = lengthAt(p);
    record.data = p + headerSize_;
    record.undo = undoData_ ? p + headerSize_ + record.length : nullptr;
    return record;
}

// `p` needs room for 9 bytes: the offset takes bytes 0 to 7, the length byte 8.
void RecordFraming::encodeHeader(uint8_t* p, uint64_t offset, uint8_t length) {
    storeLe(p, offset, 8);
    p[kRecordHeaderSize - 1] = length;
}

std::vector<uint8_t> writeHeader30(const Header30& header) {
    // Zero-filled, so the header's fourth extra byte and the room for the block, which are not set
    // below, hold zeros.
    std::vector<uint8_t> bytes(header.blockCheck ? kHeaderWithBlockSize : kHeader30Size, 0);
    std::memcpy(bytes.data(), "PPF30", kMagicSize);
    // The encoding byte is the version less one; readHeader refuses a PPF30 header with any other
    // value.
    bytes[kEncodingAt] = 2;
    std::memcpy(bytes.data() + kDescriptionAt, header.description.data(), kDescriptionSize);
    bytes[kImageTypeAt] = header.imageType;
    bytes[kBlockCheckAt] = header.blockCheck ? 1 : 0;
    bytes[kUndoDataAt] = header.undoData ? 1 : 0;
    return bytes;
}

namespace {

// The magic's version digits, printable for a message.
std::string versionText(const uint8_t* p) {
    std::string text = "PPF";
    for (int i = 0; i < 2; ++i) {
        // The quote and the backslash are escaped as well, because the caller puts this text
        // between quotes: byte 0x22 is shown as \x22.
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

bool patchReadFailed(Error& error, const std::string& detail) {
    return readFailed(error, ErrorKind::PatchRead, detail);
}

bool headerCutShort(Error& error, const std::string& what, size_t avail, size_t need) {
    return formatError(error, Fault::TruncatedHeader,
                       what + " is cut short: " + dec(avail) + " of " + dec(need) + " bytes");
}

// Reads forward through [position, end) keeping a bounded buffer.
class SequentialReader {
public:
    SequentialReader(File& file, uint64_t position, uint64_t end, size_t capacity)
        : file_(file), position_(position), end_(end), buffer_(capacity) {}

    uint64_t position() const { return position_; }
    uint64_t remaining() const { return end_ - position_; }

    // The next `count` bytes (count <= remaining(), count <= capacity), or
    // nullptr on a read error.
    const uint8_t* need(size_t count, std::string& error) {
        // The returned pointer holds until the next call of need(), which may move or overwrite
        // the buffer.
        if (length_ - cursor_ >= count) return buffer_.data() + cursor_;
        size_t have = length_ - cursor_;
        // Moves the unread bytes to the front so that the requested ones end up in one piece;
        // source and target may overlap, hence memmove.
        std::memmove(buffer_.data(), buffer_.data() + cursor_, have);
        cursor_ = 0;
        length_ = have;
        // The kept bytes already cover position_ up to position_ + have, so reading resumes after
        // them. It fills all the free room, not just `count` bytes, so that many short records
        // share one read.
        uint64_t from = position_ + have;
        size_t want = static_cast<size_t>(
            std::min<uint64_t>(buffer_.size() - have, end_ - from));
        size_t got = 0;
        if (!readFully(file_, from, buffer_.data() + have, want, got, error)) return nullptr;
        length_ += got;
        // A read can succeed and still deliver too little, when the file has become shorter since
        // its size was taken.
        if (length_ < count) {
            error = "the file ended before its size said";
            return nullptr;
        }
        return buffer_.data();
    }

    // A skip past the buffered bytes reads nothing: it drops the buffer, and the next need() reads
    // at the new position. `count` must not exceed remaining(), or end_ - position_ would wrap
    // around.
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
    // The file offset of the byte at buffer_[cursor_]; need() leaves it alone, only skip()
    // advances it.
    uint64_t position_;
    uint64_t end_;
    std::vector<uint8_t> buffer_;
    // The bytes from cursor_ up to length_ are read but not yet skipped.
    size_t cursor_ = 0;
    size_t length_ = 0;
};

// Totals over the records walked so far. They are copied as a whole into a candidate, which is how
// the walk's result can be taken back to that point.
struct WalkStats {
    uint64_t count = 0;
    uint64_t dataBytes = 0;
    uint64_t maxEnd = 0;
    bool ordered = true;
    // How many of the walk's checkpoints lie before this point; endOfRecords cuts the list to this
    // number.
    size_t checkpoints = 0;
};

struct TrailerCandidate {
    uint64_t position;  // where "@BEGIN_FILE_ID.DIZ" starts
    DizLength length;
    bool hit = false;   // a record boundary falls on it
    WalkStats stats;    // the records before it
};

// The begin markers a FILE_ID.DIZ trailer may start at.
struct TrailerSearch {
    // In rising order of position, which passCandidates relies on.
    std::vector<TrailerCandidate> candidates;
    uint64_t textEnd = 0;  // where the end marker starts
    // One value for all candidates, since they share the end marker and the field behind it.
    uint32_t lengthField = 0;
};

// How the walk over the records' framing ended.
struct Walk {
    enum class Stop { End, Truncated, Bad } stop = Stop::End;
    // stopAt is the patch offset of the record the walk stopped at. stopNeed is set for a
    // truncated one (the bytes it needs), stopOffset and stopLength for a bad one (its range in
    // the image).
    uint64_t stopAt = 0, stopNeed = 0, stopOffset = 0, stopLength = 0;
    WalkStats stats;
    std::vector<Checkpoint> checkpoints;
    bool crossed = false;  // a record passed over a candidate
    uint64_t crossIndex = 0, crossAt = 0;  // that record
};

// "PPF" and the version digits.
bool readMagic(const uint8_t* head, size_t avail, PatchInfo& info, Error& error) {
    if (avail < 3 || std::memcmp(head, "PPF", 3) != 0) {
        // A file of fewer than three bytes that agrees with "PPF" as far as it goes is reported as
        // cut short, not as some other format. That includes an empty file, as comparing zero
        // bytes finds no difference.
        if (avail < 3 && std::memcmp(head, "PPF", avail) == 0)
            return headerCutShort(error, "the header", avail, kHeaderSize);
        return formatError(error, Fault::BadMagic, "not a PPF patch: it does not start with \"PPF\"");
    }
    if (avail < kMagicSize) return headerCutShort(error, "the header", avail, kHeaderSize);
    if (patchMagicVersion(head, avail) == 0)
        return formatError(error, Fault::UnknownVersion,
                           "unknown PPF version \"" + versionText(head + 3) +
                               "\" (known: PPF10, PPF20, PPF30)");
    // patchMagicVersion has accepted the digit, so this gives 1, 2 or 3.
    info.version = head[3] - '0';
    return true;
}

}  // namespace

int patchMagicVersion(const uint8_t* head, size_t count) {
    // "PPF20" gives 2, while "PPF21", "PPF40" and anything under five bytes give 0.
    if (count < kMagicSize || std::memcmp(head, "PPF", 3) != 0 || head[4] != '0') return 0;
    return head[3] >= '1' && head[3] <= '3' ? head[3] - '0' : 0;
}

namespace {

// The PPF 3.0 flags and, with block check, the validation block.
bool readHeader30(const uint8_t* head, size_t avail, PatchInfo& info, Error& error) {
    if (avail < kHeader30Size) return headerCutShort(error, "the PPF30 header", avail, kHeader30Size);
    info.imageType = head[kImageTypeAt];
    if (head[kBlockCheckAt] > 1)
        return formatError(error, Fault::BadHeader,
                           "the block check flag is " + dec(head[kBlockCheckAt]) + ", not 0 or 1");
    if (head[kUndoDataAt] > 1)
        return formatError(error, Fault::BadHeader,
                           "the undo data flag is " + dec(head[kUndoDataAt]) + ", not 0 or 1");
    info.blockCheck = head[kBlockCheckAt] == 1;
    info.undoData = head[kUndoDataAt] == 1;
    // Without block check any image type is accepted, since the type only selects where the
    // validation block lies in the image.
    if (!info.blockCheck) {
        info.recordsBegin = kHeader30Size;
        return true;
    }
    if (info.imageType > 1)
        return formatError(error, Fault::BadHeader,
                           "unknown image type " + dec(info.imageType) + " (known: 0 BIN, 1 GI)");
    // The header is 56 + 4 = 60 bytes without the block and 60 + 1024 = 1084 with it; only now is
    // it known that the longer one is needed.
    if (avail < kHeaderWithBlockSize)
        return headerCutShort(error, "the PPF30 header with its validation block", avail,
                              kHeaderWithBlockSize);
    info.blockOffset = blockOffsetOf(info.imageType);
    std::memcpy(info.block.data(), head + kBlockAt, kBlockSize);
    info.recordsBegin = kHeaderWithBlockSize;
    return true;
}

// The header of any version, from its first bytes (`avail` of them).
bool readHeader(const uint8_t* head, size_t avail, PatchInfo& info, Error& error) {
    // Must come first: it sets info.version, on which the checks below depend.
    if (!readMagic(head, avail, info, error)) return false;
    const std::string name = "PPF" + dec(info.version) + "0";
    if (avail < kHeaderSize) return headerCutShort(error, "the " + name + " header", avail, kHeaderSize);
    info.encoding = head[kEncodingAt];
    // The magic and the encoding byte have to name the same version: PPF10 goes with 0, PPF20 with
    // 1, PPF30 with 2.
    if (info.encoding != info.version - 1)
        return formatError(error, Fault::BadHeader,
                           "the header says " + name + " but its encoding byte is " +
                               dec(info.encoding) + ", not " + dec(info.version - 1));
    std::memcpy(info.description.data(), head + kDescriptionAt, kDescriptionSize);
    // PPF 1.0 has neither image size nor block, so its records start at byte 56 and both checks
    // stay off.
    if (info.version == 1) {
        info.recordsBegin = kHeaderSize;
        return true;
    }
    if (info.version == 3) return readHeader30(head, avail, info, error);
    if (avail < kHeaderWithBlockSize)
        return headerCutShort(error, "the PPF20 header", avail, kHeaderWithBlockSize);
    // PPF 2.0 has no flags: the size and the block are part of every header, so both checks are
    // switched on and the block is taken to lie at the BIN offset.
    info.sizeCheck = true;
    info.imageSize = le32(head + kImageSizeAt);
    info.blockCheck = true;
    info.blockOffset = kBinBlockOffset;
    std::memcpy(info.block.data(), head + kBlockAt, kBlockSize);
    info.recordsBegin = kHeaderWithBlockSize;
    return true;
}

// A FILE_ID.DIZ trailer is found by its markers: the end marker and the
// length field close the file, the begin marker lies at most 3072 bytes of
// text before it. Every begin marker in that window is a candidate; the
// record walk decides which one the records actually end at.
bool findTrailerCandidates(File& patch, uint64_t size, const PatchInfo& info,
                           TrailerSearch& trailer, Error& error) {
    // Returning true without candidates means that there is no trailer; false is kept for reads
    // that fail or a file that changed.
    if (info.version < 2) return true;
    const size_t lengthSize = info.version == 2 ? 4 : 2;
    // Also keeps the subtractions below from wrapping. In PPF 3.0 the smallest trailer takes 18 +
    // 16 + 2 = 36 bytes after the header.
    if (size < info.recordsBegin + kDizBeginSize + kDizEndSize + lengthSize) return true;
    std::string detail;
    uint8_t tail[kDizEndSize + 4];
    const uint64_t tailAt = size - kDizEndSize - lengthSize;
    size_t got = 0;
    if (!readFully(patch, tailAt, tail, kDizEndSize + lengthSize, got, detail))
        return patchReadFailed(error, detail);
    // Without the end marker right before the length field, everything after the header is taken
    // as records.
    if (got != kDizEndSize + lengthSize || std::memcmp(tail, kDizEnd, kDizEndSize) != 0) return true;
    trailer.textEnd = tailAt;
    trailer.lengthField = lengthSize == 4 ? le32(tail + kDizEndSize) : le16(tail + kDizEndSize);
    const uint64_t lowest = info.recordsBegin;
    const uint64_t span = kDizMaxText + kDizBeginSize;
    // The window reaches back at most 3072 + 18 = 3090 bytes from the end marker, and never into
    // the header, whose bytes could otherwise pass for a marker.
    const uint64_t from = trailer.textEnd - lowest > span ? trailer.textEnd - span : lowest;
    std::vector<uint8_t> window(static_cast<size_t>(trailer.textEnd - from));
    if (!readFully(patch, from, window.data(), window.size(), got, detail))
        return patchReadFailed(error, detail);
    if (got != window.size()) return patchChanged(error);
    for (size_t i = 0; i + kDizBeginSize <= window.size(); ++i) {
        if (std::memcmp(window.data() + i, kDizBegin, kDizBeginSize) != 0) continue;
        const uint64_t at = from + i;
        const uint64_t text = trailer.textEnd - at - kDizBeginSize;
        DizLength kind = DizLength::Mismatch;
        // With 100 bytes of text between the markers, a field of 100 counts the text only, and 134
        // = 100 + 18 + 16 counts both markers too. Any other value is a mismatch, but the
        // candidate is kept.
        if (trailer.lengthField == text) {
            kind = DizLength::TextOnly;
        } else if (trailer.lengthField == text + kDizBeginSize + kDizEndSize) {
            kind = DizLength::WithMarkers;
        }
        trailer.candidates.push_back({at, kind, false, {}});
    }
    return true;
}

// Notes, at a record boundary `at`, the candidates the walk has passed over
// or falls on.
void passCandidates(uint64_t at, uint64_t previousAt, TrailerSearch& trailer, size_t& next, Walk& walk) {
    auto& candidates = trailer.candidates;
    // Both the candidates and `at` only rise, so `next` never goes back. A candidate below `at`
    // lies inside the record that began at previousAt: had it been on a boundary, the check below
    // would have taken it there.
    while (next < candidates.size() && candidates[next].position < at) {
        if (!walk.crossed) {
            walk.crossed = true;
            // The record just counted is the one that ran over the marker; less one gives its
            // number from 0. The count is at least 1 here, as no candidate lies before
            // recordsBegin. Only the first crossing is kept, for the error message.
            walk.crossIndex = walk.stats.count - 1;
            walk.crossAt = previousAt;
        }
        ++next;
    }
    if (next < candidates.size() && candidates[next].position == at) {
        // Set before the copy is taken. The walk has not yet added a checkpoint for `at`, so the
        // saved number cannot include one that points at the trailer itself.
        walk.stats.checkpoints = walk.checkpoints.size();
        candidates[next].hit = true;
        candidates[next].stats = walk.stats;
        ++next;
    }
}

// Walks the records' framing from the first record to the end of the file.
bool walkRecords(File& patch, uint64_t size, const PatchInfo& info, TrailerSearch& trailer,
                 Walk& walk, Error& error) {
    const RecordFraming framing(info);
    const size_t header = framing.headerSize();
    SequentialReader reader(patch, info.recordsBegin, size, kSegmentSize);
    std::string detail;
    uint64_t lastCheckpoint = 0;
    size_t nextCandidate = 0;
    uint64_t previousAt = info.recordsBegin;
    for (;;) {
        const uint64_t at = reader.position();
        // Comes before the checkpoint and before the bytes at `at` are read as a record, so that a
        // candidate's totals cover only what precedes it. The walk then goes on as if the marker
        // were a record, which gives later candidates their turn.
        passCandidates(at, previousAt, trailer, nextCandidate, walk);
        if (at == size) break;
        // The first record gets a checkpoint, and then the first boundary at least kSegmentSize
        // past the last one: after one at 60, the next is at 262204 or later.
        if (walk.checkpoints.empty() || at - lastCheckpoint >= kSegmentSize) {
            walk.checkpoints.push_back({at, walk.stats.count});
            lastCheckpoint = at;
        }
        walk.stopAt = at;
        const uint64_t left = reader.remaining();
        // Judged by the file's size before reading, so need() is never asked for more than
        // remaining().
        if (left < header) {
            walk.stop = Walk::Stop::Truncated;
            walk.stopNeed = header;
            break;
        }
        const uint8_t* h = reader.need(header, detail);
        if (!h) return patchReadFailed(error, detail);
        const uint64_t offset = framing.offsetAt(h);
        const uint32_t length = framing.lengthAt(h);
        const uint64_t recordSize = framing.sizeAt(h);
        // Tested before the range, so a record that is both cut short and out of range counts as
        // truncated.
        if (left < recordSize) {
            walk.stop = Walk::Stop::Truncated;
            walk.stopNeed = recordSize;
            break;
        }
        // Also guarantees that offset + length below cannot overflow.
        if (!withinAddressable(offset, length)) {
            walk.stop = Walk::Stop::Bad;
            walk.stopOffset = offset;
            walk.stopLength = length;
            break;
        }
        ++walk.stats.count;
        walk.stats.dataBytes += length;
        // A record of length 0 writes nothing: it is counted, but its offset affects neither
        // maxEnd nor the order.
        if (length > 0) {
            // Compared with the largest end so far, not just the previous record's. Ranges 0-10
            // and 10-20 keep the order; a third record at 5 clears the flag for good.
            if (offset < walk.stats.maxEnd) walk.stats.ordered = false;
            walk.stats.maxEnd = std::max(walk.stats.maxEnd, offset + length);
        }
        previousAt = at;
        reader.skip(recordSize);
    }
    // stopAt is set for each record before its checks, so after a full walk it would still name
    // the last one.
    if (walk.stop == Walk::Stop::End) walk.stopAt = 0;
    walk.stats.checkpoints = walk.checkpoints.size();
    // A truncated or bad record is not yet an error: it may be trailer bytes read as a record,
    // which endOfRecords decides.
    return true;
}

// The records end at the first begin marker a record boundary falls on
// whose length field agrees with one of the two conventions; failing that,
// at one whose length field agrees with neither.
const TrailerCandidate* chooseTrailer(const TrailerSearch& trailer) {
    for (const auto& c : trailer.candidates)
        if (c.hit && c.length != DizLength::Mismatch) return &c;
    for (const auto& c : trailer.candidates)
        if (c.hit) return &c;
    return nullptr;
}

bool readTrailerText(File& patch, const TrailerSearch& trailer, const TrailerCandidate& chosen,
                     PatchInfo& info, Error& error) {
    info.recordsEnd = chosen.position;
    info.hasDiz = true;
    info.dizLengthField = trailer.lengthField;
    info.dizLength = chosen.length;
    const uint64_t textAt = chosen.position + kDizBeginSize;
    // Cannot wrap, since a candidate's whole marker lies before textEnd. For an empty text, diz[0]
    // is the string's terminator and no bytes are asked for.
    info.diz.resize(static_cast<size_t>(trailer.textEnd - textAt));
    std::string detail;
    size_t got = 0;
    if (!readFully(patch, textAt, &info.diz[0], info.diz.size(), got, detail))
        return patchReadFailed(error, detail);
    if (got != info.diz.size()) return patchChanged(error);
    return true;
}

bool badRecord(Error& error, const std::string& record, const Walk& walk) {
    return formatError(error, Fault::BadRecord,
                       record + " writes " + dec(walk.stopLength) + " bytes at image offset " +
                           hex(walk.stopOffset) + ", beyond the largest possible file size");
}

// Where the records end: at a trailer, at the end of the file, or at a
// record that is cut short or impossible.
bool endOfRecords(File& patch, uint64_t size, const TrailerSearch& trailer, Walk& walk,
                  PatchInfo& info, Error& error) {
    const auto& candidates = trailer.candidates;
    const TrailerCandidate* chosen = chooseTrailer(trailer);
    bool lengthAgrees = false;
    // A begin marker that fits the length field is taken as a real trailer, so records that miss
    // it are an error even if they run to the end of the file.
    for (const auto& c : candidates) lengthAgrees = lengthAgrees || c.length != DizLength::Mismatch;
    // Messages count records from 1: after four good records, the walk stopped at record 5.
    const std::string stopRecord =
        "record " + dec(walk.stats.count + 1) + " at patch offset " + dec(walk.stopAt);
    if (chosen) {
        // A chosen trailer overrides whatever stopped the walk later on, because what follows its
        // marker is not records. The totals go back to the records before it.
        walk.stats = chosen->stats;
        if (!readTrailerText(patch, trailer, *chosen, info, error)) return false;
    } else if (walk.stop == Walk::Stop::Bad &&
               (candidates.empty() || walk.stopAt < candidates.front().position)) {
        // The record starts before the first begin marker, so it is itself at fault and not a
        // trailer read as a record.
        return badRecord(error, stopRecord, walk);
    } else if (lengthAgrees || (walk.stop != Walk::Stop::End && !candidates.empty())) {
        // No boundary fell on a marker. The record that ran over one is named if there is such a
        // record; otherwise the walk stopped before the first marker, and the record it stopped at
        // is named.
        const uint64_t index = walk.crossed ? walk.crossIndex : walk.stats.count;
        const uint64_t at = walk.crossed ? walk.crossAt : walk.stopAt;
        return formatError(error, Fault::TruncatedRecord,
                           "record " + dec(index + 1) + " at patch offset " + dec(at) +
                               " is cut short: the records do not end where the FILE_ID.DIZ "
                               "trailer at offset " +
                               dec(candidates.front().position) + " begins");
    } else if (walk.stop == Walk::Stop::Truncated) {
        return formatError(error, Fault::TruncatedRecord,
                           stopRecord + " is cut short: it needs " + dec(walk.stopNeed) +
                               " bytes, only " + dec(size - walk.stopAt) + " remain");
    } else if (walk.stop == Walk::Stop::Bad) {
        return badRecord(error, stopRecord, walk);
    } else {
        // Also reached with markers present, when none fits the length field or a boundary and the
        // walk got to the end: they are then plain record data.
        info.recordsEnd = size;
    }
    // Drops the checkpoints set from the trailer on. Without a trailer the number is the list's
    // own size and nothing is cut.
    walk.checkpoints.resize(walk.stats.checkpoints);
    info.checkpoints = std::move(walk.checkpoints);
    info.recordCount = walk.stats.count;
    info.dataBytes = walk.stats.dataBytes;
    info.maxEnd = walk.stats.maxEnd;
    info.ordered = walk.stats.ordered;
    return true;
}

}  // namespace

bool scanPatch(File& patch, PatchInfo& info, Error& error) {
    // The header readers set only the fields their version has, so leftovers of an earlier scan
    // would stay. After a failure `info` may be partly filled.
    info = PatchInfo{};
    error = Error{};
    std::string detail;
    uint64_t size = 0;
    if (!patch.size(size, detail)) return patchReadFailed(error, detail);
    info.patchSize = size;

    uint8_t head[kHeaderWithBlockSize];
    size_t avail = 0;
    // A file shorter than the largest header is no error here: `avail` lets readHeader name the
    // header that is cut short.
    if (!readFully(patch, 0, head, static_cast<size_t>(std::min<uint64_t>(size, sizeof head)), avail,
                   detail))
        return patchReadFailed(error, detail);
    if (!readHeader(head, avail, info, error)) return false;

    TrailerSearch trailer;
    if (!findTrailerCandidates(patch, size, info, trailer, error)) return false;
    Walk walk;
    if (!walkRecords(patch, size, info, trailer, walk, error)) return false;
    return endOfRecords(patch, size, trailer, walk, info, error);
}

}  // namespace ppf
