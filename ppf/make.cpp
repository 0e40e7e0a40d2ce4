#include "ppf/make.h"

#include <algorithm>
#include <cstring>

#include "ppf/bytes.h"
#include "ppf/sector.h"
#include "ppf/text.h"

namespace ppf {

namespace {

uint64_t word(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Index of the lowest byte of `w` that is not zero (little-endian order).
size_t firstNonZeroByte(uint64_t w) {
    size_t i = 0;
    while ((w & 0xFF) == 0) {
        w >>= 8;
        ++i;
    }
    return i;
}

// The first i in [i, end) where the bytes differ; positions from `fromEnd` on
// always differ. Returns end when there is none.
size_t nextDifference(const uint8_t* a, const uint8_t* b, size_t i, size_t end, size_t fromEnd) {
    const size_t stop = std::min(end, fromEnd);
    while (i + 4096 <= stop && std::memcmp(a + i, b + i, 4096) == 0) i += 4096;
    while (i + 8 <= stop) {
        const uint64_t x = word(a + i) ^ word(b + i);
        if (x != 0) return i + firstNonZeroByte(x);
        i += 8;
    }
    while (i < stop && a[i] == b[i]) ++i;
    return i < stop ? i : std::min(end, std::max(i, fromEnd));
}

// The first i in [i, end) where the bytes are equal; none from `fromEnd` on.
size_t nextEquality(const uint8_t* a, const uint8_t* b, size_t i, size_t end, size_t fromEnd) {
    const size_t stop = std::min(end, fromEnd);
    constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    while (i + 8 <= stop) {
        const uint64_t x = word(a + i) ^ word(b + i);
        if (((x - kLow) & ~x & kHigh) != 0) break;  // a zero byte: an equal pair
        i += 8;
    }
    while (i < stop && a[i] != b[i]) ++i;
    return i < stop ? i : end;
}

}  // namespace

RecordPlanner::RecordPlanner(unsigned perByte, unsigned maxLength, unsigned header)
    : perByte_(perByte), maxLength_(std::min(maxLength, 255u)), header_(header),
      separation_((header + perByte - 1) / perByte) {}

uint64_t RecordPlanner::size(const std::vector<Span>& spans) const {
    uint64_t total = 0;
    for (const Span& s : spans) total += header_ + uint64_t{perByte_} * s.length;
    return total;
}

void RecordPlanner::plan(const uint8_t* from, const uint8_t* to, size_t count, size_t fromCount,
                         uint64_t base, std::vector<Span>& spans) {
    // Split at runs of separation() equal bytes; plan each stretch alone.
    size_t i = nextDifference(from, to, 0, count, fromCount);
    while (i < count) {
        const size_t begin = i;
        size_t end = i;
        for (;;) {
            const size_t equal = nextEquality(from, to, end, count, fromCount);
            end = equal;
            if (equal == count) break;
            const size_t next = nextDifference(from, to, equal, count, fromCount);
            if (next == count || next - equal >= separation_) {
                i = next;
                break;
            }
            end = next;
        }
        planStretch(from, to, begin, end, fromCount, base, spans);
        if (end == count) break;
    }
}

void RecordPlanner::planStretch(const uint8_t* from, const uint8_t* to, size_t begin, size_t end,
                                size_t fromCount, uint64_t base, std::vector<Span>& spans) {
    const size_t n = end - begin;  // starts and ends with a changed byte
    // Every gap inside costs less than a header, so one record is least when
    // it can cover the stretch; without gaps, full-length records are.
    const bool gapless = nextEquality(from, to, begin, end, fromCount) == end;
    if (n <= maxLength_ || gapless) {
        for (size_t p = begin; p < end; p += maxLength_)
            spans.push_back(
                {base + p, static_cast<uint32_t>(std::min<size_t>(maxLength_, end - p))});
        return;
    }

    // cost[p] - perByte * p for the last maxLength_ positions, and a queue of
    // positions whose values increase: the front is the least start for a
    // record ending at p.
    const size_t ring = maxLength_ + 1;
    std::vector<int64_t> value(ring);
    std::vector<size_t> queue(ring);
    size_t head = 0, length = 0;
    choice_.assign(n + 1, 0);
    const int64_t c = perByte_;
    int64_t previous = 0;  // cost[p - 1]
    for (size_t p = 1; p <= n; ++p) {
        const size_t q = p - 1;
        const int64_t h = previous - c * static_cast<int64_t>(q);
        value[q % ring] = h;
        while (length > 0 && value[queue[(head + length - 1) % ring] % ring] >= h) --length;
        queue[(head + length) % ring] = q;
        ++length;
        if (queue[head] + maxLength_ < p) {
            head = (head + 1) % ring;
            --length;
        }
        const size_t start = queue[head];
        int64_t best = header_ + c * static_cast<int64_t>(p) + value[start % ring];
        uint8_t how = static_cast<uint8_t>(p - start);
        const size_t at = begin + q;
        const bool equal = at < fromCount && from[at] == to[at];
        if (equal && previous <= best) {
            best = previous;
            how = 0;
        }
        choice_[p] = how;
        previous = best;
    }
    const size_t first = spans.size();
    for (size_t p = n; p > 0;) {
        const uint8_t how = choice_[p];
        if (how == 0) {
            --p;
        } else {
            p -= how;
            spans.push_back({base + begin + p, how});
        }
    }
    std::reverse(spans.begin() + static_cast<long>(first), spans.end());
}

namespace {

// A stretch longer than kExactStretch is placed in windows of this many bytes
// (a multiple of the longest record, so a gapless stretch loses nothing).
constexpr size_t kWindow = (kExactStretch / kMaxRecordLength) * kMaxRecordLength;
// Room in the stretch buffer beyond kExactStretch: more than the equal bytes
// that may follow the last change.
constexpr size_t kStretchSlack = 16;

// Sequential writes into the patch through a bounded buffer.
class PatchWriter {
public:
    PatchWriter(File& file, size_t capacity) : file_(file), buffer_(capacity) {}

    void put(const uint8_t* data, size_t count) {
        while (count > 0 && !failed_) {
            if (length_ == buffer_.size()) flush();
            const size_t n = std::min(count, buffer_.size() - length_);
            std::memcpy(buffer_.data() + length_, data, n);
            length_ += n;
            data += n;
            count -= n;
        }
    }
    bool flush() {
        if (failed_ || length_ == 0) return !failed_;
        std::string detail;
        if (!file_.writeAt(at_, buffer_.data(), length_, detail)) {
            failed_ = true;
            error_ = "writing " + dec(length_) + " bytes at offset " + hex(at_) + " failed: " + detail;
            return false;
        }
        at_ += length_;
        length_ = 0;
        return true;
    }
    uint64_t written() const { return at_ + length_; }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

private:
    File& file_;
    std::vector<uint8_t> buffer_;
    size_t length_ = 0;
    uint64_t at_ = 0;
    bool failed_ = false;
    std::string error_;
};

}  // namespace

struct PatchMaker::Impl {
    Impl(File& original, File& modified, const MakeOptions& options)
        : original_(original), modified_(modified), options_(options),
          planner_(options.undoData ? 2 : 1) {}

    bool prepare(MakeError& error);
    bool write(File& patch, MakeError& error, const std::function<void(uint64_t)>& done);

    bool readBlock(uint64_t at, size_t count, MakeError& error);
    bool checkSector(size_t sector, size_t count, size_t fromCount);
    void compareBlock(uint64_t at, size_t count, size_t fromCount);
    void extend(const uint8_t* from, const uint8_t* to, size_t count, bool changed);
    void closeStretch();
    void emit(size_t count);
    // How many of the `count` bytes from `at` on the original holds.
    size_t originalBytes(uint64_t at, size_t count) const {
        return at >= stats_.originalSize
                   ? 0
                   : static_cast<size_t>(std::min<uint64_t>(count, stats_.originalSize - at));
    }
    bool fail(MakeError& error, MakeFailure failure, const std::string& message) {
        error.failure = failure;
        error.message = message;
        return false;
    }

    File& original_;
    File& modified_;
    const MakeOptions& options_;
    MakeStats stats_;
    RecordPlanner planner_;
    PatchWriter* writer_ = nullptr;
    bool prepared_ = false;
    std::vector<uint8_t> header_;

    std::vector<uint8_t> from_, to_;  // the block of each image
    // The open stretch of changes: its bytes from its first change on, up to
    // the end of the bytes compared so far (at most separation() - 1 equal
    // bytes after its last change).
    bool open_ = false;
    uint64_t start_ = 0;
    uint64_t changedEnd_ = 0;  // after its last changed byte
    std::vector<uint8_t> stretchFrom_, stretchTo_;
    std::vector<Span> spans_;
    std::vector<uint8_t> record_;
};

bool PatchMaker::Impl::readBlock(uint64_t at, size_t count, MakeError& error) {
    std::string detail;
    size_t got = 0;
    const size_t fromCount = originalBytes(at, count);
    if (fromCount > 0) {
        if (!readFully(original_, at, from_.data(), fromCount, got, detail))
            return fail(error, MakeFailure::OriginalRead, "reading failed: " + detail);
        if (got < fromCount)
            return fail(error, MakeFailure::OriginalRead, "the file ended before its size said");
    }
    std::memset(from_.data() + fromCount, 0, count - fromCount);
    if (!readFully(modified_, at, to_.data(), count, got, detail))
        return fail(error, MakeFailure::ModifiedRead, "reading failed: " + detail);
    if (got < count)
        return fail(error, MakeFailure::ModifiedRead, "the file ended before its size said");
    return true;
}

void PatchMaker::Impl::extend(const uint8_t* from, const uint8_t* to, size_t count, bool changed) {
    while (count > 0) {
        const size_t room = kExactStretch + kStretchSlack - stretchTo_.size();
        const size_t n = std::min(count, room);
        stretchFrom_.insert(stretchFrom_.end(), from, from + n);
        stretchTo_.insert(stretchTo_.end(), to, to + n);
        from += n;
        to += n;
        count -= n;
        if (changed) changedEnd_ = start_ + stretchTo_.size();
        if (changedEnd_ - start_ > kExactStretch) {
            // Longer than an exact placement may span: place the first
            // window, keep the rest open.
            emit(kWindow);
            stretchFrom_.erase(stretchFrom_.begin(), stretchFrom_.begin() + kWindow);
            stretchTo_.erase(stretchTo_.begin(), stretchTo_.begin() + kWindow);
            start_ += kWindow;
        }
    }
}

void PatchMaker::Impl::closeStretch() {
    if (!open_) return;
    emit(static_cast<size_t>(changedEnd_ - start_));
    stretchFrom_.clear();
    stretchTo_.clear();
    open_ = false;
}

// Places and writes the records over the stretch's first `count` bytes.
void PatchMaker::Impl::emit(size_t count) {
    const size_t fromCount = originalBytes(start_, count);
    spans_.clear();
    planner_.plan(stretchFrom_.data(), stretchTo_.data(), count, fromCount, start_, spans_);
    for (const Span& s : spans_) {
        const size_t at = static_cast<size_t>(s.offset - start_);
        record_.resize(kRecordHeaderSize);
        storeLe(record_.data(), s.offset, 8);
        record_[8] = static_cast<uint8_t>(s.length);
        record_.insert(record_.end(), stretchTo_.begin() + static_cast<long>(at),
                       stretchTo_.begin() + static_cast<long>(at + s.length));
        if (options_.undoData)
            record_.insert(record_.end(), stretchFrom_.begin() + static_cast<long>(at),
                           stretchFrom_.begin() + static_cast<long>(at + s.length));
        writer_->put(record_.data(), record_.size());
        ++stats_.records;
        stats_.dataBytes += s.length;
    }
}

// Looks at a changed sector of the block (blocks start on a sector) and,
// with mendSectors, recomputes its codes in the modified block when they are
// stale; true when it did.
bool PatchMaker::Impl::checkSector(size_t sector, size_t count, size_t fromCount) {
    if (sector + cd::kSectorSize > count) return false;  // a part sector at the image's end
    uint8_t* changed = to_.data() + sector;
    if (cd::classify(changed) == cd::Kind::NotData) return false;
    ++stats_.dataSectors;
    if (cd::isConsistent(changed)) return false;
    if (sector + cd::kSectorSize <= fromCount && !cd::isConsistent(from_.data() + sector)) {
        ++stats_.keptSectors;
        return false;
    }
    ++stats_.staleSectors;
    if (!options_.mendSectors) return false;
    cd::recompute(changed);
    return true;
}

void PatchMaker::Impl::compareBlock(uint64_t at, size_t count, size_t fromCount) {
    const uint8_t* a = from_.data();
    const uint8_t* b = to_.data();
    const size_t separation = planner_.separation();
    size_t i = 0;
    size_t checked = 0;  // the sectors before this offset have been looked at
    while (i < count) {
        size_t d = nextDifference(a, b, i, count, fromCount);
        // A sector is looked at, and perhaps mended, at its first change,
        // before any of its bytes count; mending only changes its own bytes.
        while (d < count && d >= checked) {
            const size_t sector = d - d % cd::kSectorSize;
            checked = sector + cd::kSectorSize;
            if (checkSector(sector, count, fromCount)) d = nextDifference(a, b, i, count, fromCount);
        }
        if (open_ && at + d - changedEnd_ >= separation) {
            closeStretch();
        }
        if (d == count) break;
        // A run ends at the sector's end at the latest, so that the next
        // sector is looked at before its bytes count.
        const size_t e = std::min(nextEquality(a, b, d, count, fromCount), checked);
        stats_.changedBytes += e - d;
        if (!open_) {
            open_ = true;
            start_ = changedEnd_ = at + d;
        } else {
            // The equal bytes since the stretch's buffered end.
            const size_t gap = static_cast<size_t>(start_ + stretchTo_.size() - at);
            extend(a + gap, b + gap, d - gap, false);
        }
        extend(a + d, b + d, e - d, true);
        i = e;
    }
    // Keep the equal bytes after the last change while the stretch may go on.
    if (open_) {
        const uint64_t blockEnd = at + count;
        if (blockEnd - changedEnd_ >= separation) {
            closeStretch();
        } else {
            const size_t from = static_cast<size_t>(start_ + stretchTo_.size() - at);
            extend(a + from, b + from, count - from, false);
        }
    }
}

bool PatchMaker::Impl::prepare(MakeError& error) {
    stats_ = MakeStats{};
    std::string detail;
    if (!original_.size(stats_.originalSize, detail))
        return fail(error, MakeFailure::OriginalRead, "reading failed: " + detail);
    if (!modified_.size(stats_.modifiedSize, detail))
        return fail(error, MakeFailure::ModifiedRead, "reading failed: " + detail);
    if (stats_.modifiedSize < stats_.originalSize)
        return fail(error, MakeFailure::Shorter,
                    "it is " + plural(stats_.modifiedSize, "byte") + " long, the original " +
                        plural(stats_.originalSize, "byte") + ": a patch cannot shrink an image");

    // Header: magic, encoding, description, image type, block check, undo
    // data, a zero byte; then the validation block.
    const uint64_t blockOffset = options_.imageType == 1 ? kGiBlockOffset : kBinBlockOffset;
    stats_.blockWritten = options_.blockCheck && stats_.originalSize >= blockOffset + kBlockSize;
    header_.assign(kHeaderSize + 4, 0);
    std::memcpy(header_.data(), "PPF30", 5);
    header_[5] = 2;
    std::memcpy(header_.data() + 6, options_.description.data(), kDescriptionSize);
    header_[56] = options_.imageType;
    header_[57] = stats_.blockWritten ? 1 : 0;
    header_[58] = options_.undoData ? 1 : 0;
    if (stats_.blockWritten) {
        header_.resize(header_.size() + kBlockSize);
        size_t got = 0;
        if (!readFully(original_, blockOffset, header_.data() + kHeaderSize + 4, kBlockSize, got,
                       detail))
            return fail(error, MakeFailure::OriginalRead, "reading failed: " + detail);
        if (got < kBlockSize)
            return fail(error, MakeFailure::OriginalRead, "the file ended before its size said");
    }
    prepared_ = true;
    return true;
}

bool PatchMaker::Impl::write(File& patch, MakeError& error,
                             const std::function<void(uint64_t)>& done) {
    if (!prepared_ && !prepare(error)) return false;
    prepared_ = false;
    // Buffers no larger than the images need.
    const size_t block = static_cast<size_t>(std::min<uint64_t>(kCompareBlock, stats_.modifiedSize));
    const size_t stretch = std::min<size_t>(kExactStretch, block) + kStretchSlack;
    PatchWriter writer(patch, std::min<size_t>(kRunCapacity, 3 * block + 4096));
    writer_ = &writer;
    stats_.records = stats_.dataBytes = stats_.changedBytes = stats_.patchSize = 0;
    stats_.dataSectors = stats_.staleSectors = stats_.keptSectors = 0;
    open_ = false;
    writer.put(header_.data(), header_.size());
    from_.resize(block);
    to_.resize(block);
    stretchFrom_.reserve(stretch);
    stretchTo_.reserve(stretch);
    for (uint64_t at = 0; at < stats_.modifiedSize;) {
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>(kCompareBlock, stats_.modifiedSize - at));
        // Where both images are holes of sparse files within the original,
        // they hold equal zeros: one block of them closes an open stretch,
        // and the rest of the holes' whole blocks need no reading.
        const uint64_t zerosEnd = std::min({original_.dataFrom(at), modified_.dataFrom(at),
                                            stats_.originalSize});
        uint64_t next = at + count;
        if (zerosEnd >= at + count) {
            std::memset(from_.data(), 0, count);
            std::memset(to_.data(), 0, count);
            next = std::max(next, zerosEnd / kCompareBlock * kCompareBlock);
        } else if (!readBlock(at, count, error)) {
            return false;
        }
        compareBlock(at, count, originalBytes(at, count));
        if (writer.failed()) break;
        at = next;
        if (done) done(at);
    }
    closeStretch();

    if (!writer.failed() && stats_.records == 0)
        return fail(error, MakeFailure::Identical, "the images are identical: nothing to patch");
    if (options_.hasDiz) {
        const auto* begin = reinterpret_cast<const uint8_t*>(kDizBegin);
        const auto* end = reinterpret_cast<const uint8_t*>(kDizEnd);
        uint8_t length[2];
        storeLe(length, options_.diz.size(), 2);
        writer.put(begin, kDizBeginSize);
        writer.put(reinterpret_cast<const uint8_t*>(options_.diz.data()), options_.diz.size());
        writer.put(end, kDizEndSize);
        writer.put(length, sizeof length);
    }
    if (!writer.flush()) return fail(error, MakeFailure::PatchWrite, writer.error());
    stats_.patchSize = writer.written();
    return true;
}

PatchMaker::PatchMaker(File& original, File& modified, const MakeOptions& options)
    : impl_(std::make_unique<Impl>(original, modified, options)) {}

PatchMaker::~PatchMaker() = default;

bool PatchMaker::prepare(MakeError& error) {
    error = MakeError{};
    return impl_->prepare(error);
}

bool PatchMaker::write(File& patch, MakeError& error, const std::function<void(uint64_t)>& done) {
    error = MakeError{};
    return impl_->write(patch, error, done);
}

const MakeStats& PatchMaker::stats() const { return impl_->stats_; }

bool makePatch(File& original, File& modified, File& patch, const MakeOptions& options,
               MakeStats& stats, MakeError& error, const std::function<void(uint64_t)>& done) {
    PatchMaker maker(original, modified, options);
    const bool ok = maker.prepare(error) && maker.write(patch, error, done);
    stats = maker.stats();
    return ok;
}

}  // namespace ppf
