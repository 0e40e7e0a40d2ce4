#include "sector_pass.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace ppf {

namespace {

using cd::Kind;
using cd::kSectorSize;

// Sectors handled together: read in as few calls as their numbers allow.
constexpr size_t kBatchSectors = 256;
// Bytes of the patch read ahead when records are visited in file order.
constexpr size_t kPatchWindow = 64 * 1024;
// The sync, mode and submode bytes decide a sector's kind.
constexpr size_t kKindBytes = 19;

bool imageReadError(Error& error, const std::string& detail) {
    error.kind = ErrorKind::ImageRead;
    error.fault = Fault::None;
    error.message = "reading failed: " + detail;
    return false;
}

bool patchChanged(Error& error) {
    error.kind = ErrorKind::PatchRead;
    error.fault = Fault::Changed;
    error.message = "the file changed while it was being read";
    return false;
}

uint64_t loadLe(const uint8_t* p, size_t bytes) {
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// A sector touched by a record: which sector, and where that record starts in
// the patch (records later in the patch start later).
struct Touch {
    uint64_t sector;
    uint64_t patchOffset;
};

// Reads single records of the patch by their offset, with a read-ahead
// window for records visited in file order.
class RecordReader {
public:
    RecordReader(File& patch, const PatchInfo& info)
        : patch_(patch), info_(info), header_(info.recordHeaderSize()),
          perByte_(info.undoData ? 2 : 1) {}

    bool read(uint64_t patchOffset, Record& record, Error& error) {
        const size_t longest = header_ + 255 * perByte_;
        if (!within(patchOffset, header_) || !within(patchOffset, recordSize(patchOffset))) {
            const bool forward = patchOffset >= start_ && patchOffset - start_ < length_ + kPatchWindow;
            if (!fill(patchOffset, forward ? kPatchWindow : longest, error)) return false;
            if (!within(patchOffset, header_) || !within(patchOffset, recordSize(patchOffset)))
                return patchChanged(error);
        }
        const uint8_t* p = window_.data() + (patchOffset - start_);
        record.patchOffset = patchOffset;
        record.offset = loadLe(p, header_ - 1);
        record.length = p[header_ - 1];
        record.data = p + header_;
        record.undo = info_.undoData ? p + header_ + record.length : nullptr;
        if (record.offset > kMaxImageEnd - record.length) return patchChanged(error);
        return true;
    }

private:
    bool within(uint64_t at, size_t count) const {
        return at >= start_ && at - start_ <= length_ && length_ - (at - start_) >= count;
    }
    size_t recordSize(uint64_t at) const {
        if (!within(at, header_)) return SIZE_MAX;
        return header_ + window_[at - start_ + header_ - 1] * perByte_;
    }
    bool fill(uint64_t at, size_t count, Error& error) {
        if (at >= info_.recordsEnd) return patchChanged(error);
        count = static_cast<size_t>(std::min<uint64_t>(count, info_.recordsEnd - at));
        window_.resize(std::max(window_.size(), count));
        std::string detail;
        size_t got = 0;
        if (!readFully(patch_, at, window_.data(), count, got, detail)) {
            error.kind = ErrorKind::PatchRead;
            error.fault = Fault::None;
            error.message = "reading failed: " + detail;
            return false;
        }
        start_ = at;
        length_ = got;
        return true;
    }

    File& patch_;
    const PatchInfo& info_;
    size_t header_;
    size_t perByte_;
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
    size_t length_ = 0;
};

// Lays the part of a record's bytes that falls into `sector` over `buffer`
// (that sector's bytes); marks the bytes written in `mask` when given.
void lay(uint64_t sector, const Record& r, const uint8_t* bytes, uint8_t* buffer,
         uint8_t* mask, bool& kindBytes) {
    const uint64_t base = sector * kSectorSize;
    const uint64_t a = std::max(base, r.offset);
    const uint64_t b = std::min(base + kSectorSize, r.offset + r.length);
    if (a >= b) return;
    std::memcpy(buffer + (a - base), bytes + (a - r.offset), static_cast<size_t>(b - a));
    if (mask) std::memset(mask + (a - base), 1, static_cast<size_t>(b - a));
    if (a - base < kKindBytes) kindBytes = true;
}

// Every touched sector, sorted by number and then by the records' order.
bool collectTouches(File& patch, const PatchInfo& info, std::vector<Touch>& touches, Error& error) {
    touches.clear();
    const bool ok = forEachRecord(patch, info, Order::Forward, [&](const Record& r) {
        if (r.length == 0) return true;
        const uint64_t first = r.offset / kSectorSize;
        const uint64_t last = (r.offset + r.length - 1) / kSectorSize;
        for (uint64_t s = first; s <= last; ++s) touches.push_back({s, r.patchOffset});
        return true;
    }, error);
    if (!ok) return false;
    std::stable_sort(touches.begin(), touches.end(),
                     [](const Touch& x, const Touch& y) { return x.sector < y.sector; });
    return true;
}

void addMend(CodePlan& plan, uint64_t sector, const uint8_t* mended, uint32_t fingerprint) {
    cd::Range ranges[2];
    const size_t count = cd::codeRanges(cd::classify(mended), ranges);
    SectorMend m{sector, fingerprint, static_cast<uint32_t>(plan.ranges.size()),
                 static_cast<uint32_t>(count)};
    for (size_t i = 0; i < count; ++i) {
        const size_t n = ranges[i].end - ranges[i].begin;
        plan.ranges.push_back({sector * kSectorSize + ranges[i].begin,
                               static_cast<uint32_t>(plan.bytes.size()), static_cast<uint32_t>(n)});
        plan.bytes.insert(plan.bytes.end(), mended + ranges[i].begin, mended + ranges[i].end);
    }
    plan.mends.push_back(m);
}

bool isData(Kind k) { return k != Kind::NotData; }

}  // namespace

bool planSectorCodes(File& patch, File& image, const PatchInfo& info, CodeRule rule,
                     bool checkHolding, CodePlan& plan, Error& error) {
    plan = CodePlan{};
    error = Error{};
    std::string detail;
    uint64_t imageSize = 0;
    if (!image.size(imageSize, detail)) return imageReadError(error, detail);
    const uint64_t sizeAfter = rule == CodeRule::Apply ? std::max(imageSize, info.maxEnd) : imageSize;
    plan.holdsExceptCodes = checkHolding && info.maxEnd <= imageSize;

    std::vector<Touch> touches;
    if (!collectTouches(patch, info, touches, error)) return false;

    RecordReader reader(patch, info);
    std::vector<uint8_t> before(kBatchSectors * kSectorSize);
    std::vector<uint8_t> after(kSectorSize), mended(kSectorSize), mask(kSectorSize),
        again(kSectorSize);
    std::vector<uint64_t> numbers;
    std::vector<size_t> firstTouch;

    size_t t = 0;
    while (t < touches.size()) {
        // The next batch of distinct sectors.
        numbers.clear();
        firstTouch.clear();
        while (t < touches.size() && numbers.size() < kBatchSectors) {
            numbers.push_back(touches[t].sector);
            firstTouch.push_back(t);
            const uint64_t s = touches[t].sector;
            while (t < touches.size() && touches[t].sector == s) ++t;
        }
        firstTouch.push_back(t);

        // Read them, consecutive numbers in one call; what lies past the
        // image's end reads as zeros (it does once a write grows the image).
        for (size_t i = 0; i < numbers.size();) {
            size_t j = i + 1;
            while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1) ++j;
            uint8_t* into = before.data() + i * kSectorSize;
            const size_t count = (j - i) * kSectorSize;
            size_t got = 0;
            if (numbers[i] * kSectorSize < imageSize) {
                if (!readFully(image, numbers[i] * kSectorSize, into, count, got, detail))
                    return imageReadError(error, detail);
            }
            std::memset(into + got, 0, count - got);
            i = j;
        }

        for (size_t i = 0; i < numbers.size(); ++i) {
            const uint64_t s = numbers[i];
            const uint8_t* b = before.data() + i * kSectorSize;
            const bool wholeBefore = (s + 1) * kSectorSize <= imageSize;
            const bool wholeAfter = (s + 1) * kSectorSize <= sizeAfter;
            const Kind kb = wholeBefore ? cd::classify(b) : Kind::NotData;
            const bool cb = cd::isConsistent(b);

            auto layAll = [&](uint8_t* buffer, bool undo, uint8_t* marks, bool& kindBytes) {
                kindBytes = false;
                std::memcpy(buffer, b, kSectorSize);
                if (marks) std::memset(marks, 0, kSectorSize);
                for (size_t k = 0; k < firstTouch[i + 1] - firstTouch[i]; ++k) {
                    const size_t at = undo ? firstTouch[i + 1] - 1 - k : firstTouch[i] + k;
                    Record r;
                    if (!reader.read(touches[at].patchOffset, r, error)) return false;
                    lay(s, r, undo ? r.undo : r.data, buffer, marks, kindBytes);
                }
                return true;
            };

            // Holding, for the already-patched check: the records' bytes are
            // there, or the sector differs only where -e recomputed codes.
            if (plan.holdsExceptCodes) {
                bool kindBytes;
                if (!layAll(after.data(), false, nullptr, kindBytes)) return false;
                if (std::memcmp(after.data(), b, kSectorSize) != 0) {
                    bool explained = false;
                    if (wholeBefore && isData(kb) && cd::classify(after.data()) == kb) {
                        std::memcpy(mended.data(), after.data(), kSectorSize);
                        cd::recompute(mended.data());
                        explained = std::memcmp(mended.data(), b, kSectorSize) == 0;
                    }
                    if (!explained) plan.holdsExceptCodes = false;
                }
            }

            if (rule == CodeRule::Present) {
                if (!isData(kb)) continue;
                ++plan.dataSectors;
                if (cb) continue;
                ++plan.staleBefore;
                ++plan.staleAfter;
                std::memcpy(mended.data(), b, kSectorSize);
                cd::recompute(mended.data());
                addMend(plan, s, mended.data(), cd::edc(b, kSectorSize));
                continue;
            }

            const bool undo = rule == CodeRule::Undo;
            bool kindBytes = false;
            if (!isData(kb)) {
                // A sector that was no data sector stays one unless a record
                // writes its sync or mode bytes; it is never mended.
                bool hits = false;
                for (size_t k = firstTouch[i]; k < firstTouch[i + 1] && !hits; ++k) {
                    Record r;
                    if (!reader.read(touches[k].patchOffset, r, error)) return false;
                    hits = r.offset < s * kSectorSize + kKindBytes;
                }
                if (!hits || !wholeAfter) continue;
            }
            if (!layAll(after.data(), undo, undo ? mask.data() : nullptr, kindBytes)) return false;
            const Kind ka = wholeAfter ? cd::classify(after.data()) : Kind::NotData;
            if (!isData(kb) && !isData(ka)) continue;
            const bool ca = cd::isConsistent(after.data());
            ++plan.dataSectors;
            if (isData(kb) && !cb) ++plan.staleBefore;
            if (!isData(ka) || ca) continue;
            ++plan.staleAfter;

            bool mend = isData(kb) && cb && ka == kb;
            if (mend) {
                std::memcpy(mended.data(), after.data(), kSectorSize);
                cd::recompute(mended.data());
            }
            if (mend && undo) {
                // Only where applying with -e to the sector as undo leaves
                // it, with its codes recomputed, gives exactly what the image
                // holds now, and the undo data agrees with those codes.
                for (size_t x = 0; x < kSectorSize && mend; ++x) {
                    if (mask[x] && mended[x] != after[x]) mend = false;
                }
                if (mend) {
                    std::memcpy(again.data(), mended.data(), kSectorSize);
                    for (size_t k = firstTouch[i]; k < firstTouch[i + 1]; ++k) {
                        Record r;
                        if (!reader.read(touches[k].patchOffset, r, error)) return false;
                        bool ignored;
                        lay(s, r, r.data, again.data(), nullptr, ignored);
                    }
                    if (cd::classify(again.data()) != kb) mend = false;
                    if (mend) {
                        cd::recompute(again.data());
                        mend = std::memcmp(again.data(), b, kSectorSize) == 0;
                    }
                }
            }
            if (mend) {
                addMend(plan, s, mended.data(), cd::edc(after.data(), kSectorSize));
            } else {
                ++plan.kept;
            }
        }
    }
    return true;
}

bool writeSectorCodes(File& image, const CodePlan& plan, CodeWriteStats& stats, Error& error) {
    stats = CodeWriteStats{};
    error = Error{};
    std::vector<uint8_t> sector(kSectorSize);
    std::string detail;
    for (const SectorMend& m : plan.mends) {
        size_t got = 0;
        if (!readFully(image, m.sector * kSectorSize, sector.data(), kSectorSize, got, detail))
            return imageReadError(error, detail);
        if (got != kSectorSize || cd::edc(sector.data(), kSectorSize) != m.fingerprint) {
            ++stats.changed;
            continue;
        }
        for (uint32_t k = 0; k < m.rangeCount; ++k) {
            const CodeRange& r = plan.ranges[m.firstRange + k];
            if (!image.writeAt(r.offset, plan.bytes.data() + r.at, r.count, detail)) {
                error.kind = ErrorKind::ImageWrite;
                error.fault = Fault::None;
                error.message = "writing " + std::to_string(r.count) + " bytes of sector codes at sector " +
                                std::to_string(m.sector) + " failed: " + detail;
                return false;
            }
            stats.bytes += r.count;
        }
        ++stats.sectors;
    }
    return true;
}

bool scanImage(File& image, unsigned threads, ScanResult& result, Error& error,
               const std::function<void(uint64_t)>& progress) {
    result = ScanResult{};
    error = Error{};
    std::string detail;
    uint64_t size = 0;
    if (!image.size(size, detail)) return imageReadError(error, detail);
    result.sectors = size / kSectorSize;
    result.tailBytes = size % kSectorSize;

    constexpr uint64_t kChunkSectors = 256;
    const uint64_t chunks = (result.sectors + kChunkSectors - 1) / kChunkSectors;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<uint64_t>({threads, 64, std::max<uint64_t>(chunks, 1)}));

    std::mutex readLock;  // one read at a time: File implementations need not be thread-safe
    std::mutex resultLock;
    std::condition_variable finished;
    std::atomic<uint64_t> nextChunk{0};
    std::atomic<uint64_t> doneBytes{0};
    std::atomic<bool> failed{false};
    std::string failure;

    auto work = [&]() {
        std::vector<uint8_t> buffer(kChunkSectors * kSectorSize);
        uint64_t kinds[4] = {};
        uint64_t stale = 0;
        std::vector<uint64_t> listed;
        std::string why;
        for (;;) {
            const uint64_t c = nextChunk.fetch_add(1);
            if (c >= chunks || failed) break;
            const uint64_t first = c * kChunkSectors;
            const uint64_t count = std::min(kChunkSectors, result.sectors - first);
            size_t got = 0;
            bool ok;
            {
                std::lock_guard<std::mutex> lock(readLock);
                ok = readFully(image, first * kSectorSize, buffer.data(),
                               static_cast<size_t>(count * kSectorSize), got, why);
            }
            if (!ok || got != count * kSectorSize) {
                std::lock_guard<std::mutex> lock(resultLock);
                if (!failed.exchange(true)) failure = ok ? "the image shrank while it was read" : why;
                break;
            }
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t* s = buffer.data() + i * kSectorSize;
                const Kind k = cd::classify(s);
                ++kinds[static_cast<int>(k)];
                if (k != Kind::NotData && !cd::isConsistent(s)) {
                    ++stale;
                    if (listed.size() < kScanListed) listed.push_back(first + i);
                }
            }
            doneBytes += count * kSectorSize;
        }
        std::lock_guard<std::mutex> lock(resultLock);
        for (int k = 0; k < 4; ++k) result.kinds[k] += kinds[k];
        result.stale += stale;
        result.firstStale.insert(result.firstStale.end(), listed.begin(), listed.end());
        finished.notify_all();
    };

    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    if (progress && threads > 1) {
        // The calling thread reports progress while the others work, then
        // takes its share of what is left.
        std::unique_lock<std::mutex> lock(resultLock);
        while (nextChunk < chunks && !failed) {
            finished.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            progress(doneBytes);
            lock.lock();
        }
    }
    work();
    for (auto& t : pool) t.join();
    if (failed) return imageReadError(error, failure);
    std::sort(result.firstStale.begin(), result.firstStale.end());
    if (result.firstStale.size() > kScanListed) result.firstStale.resize(kScanListed);
    return true;
}

}  // namespace ppf
