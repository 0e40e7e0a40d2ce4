#include "ppf/sector_plan.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ppf/thread_pool.h"

namespace ppf {

namespace {

using cd::Kind;
using cd::kSectorSize;

// Sectors handled together: read in as few calls as their numbers allow.
constexpr size_t kBatchSectors = 64;
// Bytes of the patch read ahead when records are visited in file order.
constexpr size_t kPatchWindow = 64 * 1024;
// The sync, mode and submode bytes decide a sector's kind.
constexpr size_t kKindBytes = 19;

bool imageReadError(Error& error, const std::string& detail) {
    return readFailed(error, ErrorKind::ImageRead, detail);
}

bool codeWriteError(Error& error, uint64_t count, uint64_t sector, const std::string& detail) {
    return fail(error, ErrorKind::ImageWrite, Fault::None,
                "writing " + std::to_string(count) + " bytes of sector codes at sector " +
                    std::to_string(sector) + " failed: " + detail);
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
    RecordReader(File& patch, const PatchInfo& info) : patch_(patch), info_(info), framing_(info) {}

    bool read(uint64_t patchOffset, Record& record, Error& error) {
        if (!holdsRecordAt(patchOffset)) {
            const bool forward = patchOffset >= start_ && patchOffset - start_ < length_ + kPatchWindow;
            if (!fill(patchOffset, forward ? kPatchWindow : framing_.longest(), error)) return false;
            if (!holdsRecordAt(patchOffset)) return patchChanged(error);
        }
        record = framing_.decode(window_.data() + (patchOffset - start_), patchOffset);
        if (!withinAddressable(record.offset, record.length)) return patchChanged(error);
        return true;
    }

private:
    bool within(uint64_t at, size_t count) const {
        return at >= start_ && at - start_ <= length_ && length_ - (at - start_) >= count;
    }
    // Whether the window holds the whole record starting at `at`.
    bool holdsRecordAt(uint64_t at) const {
        return within(at, framing_.headerSize()) && within(at, framing_.sizeAt(window_.data() + (at - start_)));
    }
    bool fill(uint64_t at, size_t count, Error& error) {
        if (at >= info_.recordsEnd) return patchChanged(error);
        count = static_cast<size_t>(std::min<uint64_t>(count, info_.recordsEnd - at));
        window_.resize(std::max(window_.size(), count));
        std::string detail;
        size_t got = 0;
        if (!readFully(patch_, at, window_.data(), count, got, detail))
            return readFailed(error, ErrorKind::PatchRead, detail);
        start_ = at;
        length_ = got;
        return true;
    }

    File& patch_;
    const PatchInfo& info_;
    RecordFraming framing_;
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
    size_t length_ = 0;
};

// Lays the part of a record's bytes that falls into `sector` over `buffer`
// (that sector's bytes); marks the bytes written in `mask` when given.
void layOverSector(uint64_t sector, const Record& r, const uint8_t* bytes, uint8_t* buffer, uint8_t* mask) {
    const uint64_t base = sector * kSectorSize;
    const uint64_t a = std::max(base, r.offset);
    const uint64_t b = std::min(base + kSectorSize, r.offset + r.length);
    if (a >= b) return;
    std::memcpy(buffer + (a - base), bytes + (a - r.offset), static_cast<size_t>(b - a));
    if (mask) std::memset(mask + (a - base), 1, static_cast<size_t>(b - a));
}

// The sectors record `r` touches (none for an empty record).
inline bool touchedSectors(const Record& r, uint64_t& first, uint64_t& last) {
    if (r.length == 0) return false;
    first = r.offset / kSectorSize;
    last = (r.offset + r.length - 1) / kSectorSize;
    return true;
}

// A quick 64-bit hash of a sector's bytes (not a checksum of the format).
uint64_t fingerprintOf(const uint8_t* sector) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kSectorSize; i += 8) {
        uint64_t v;
        std::memcpy(&v, sector + i, 8);
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    return h;
}

void addMend(CodePlan& plan, uint64_t sector, const uint8_t* mended, uint64_t fingerprint) {
    cd::Range ranges[2];
    const size_t count = cd::codeRanges(cd::classify(mended), ranges);
    SectorMend m{sector, fingerprint, static_cast<uint32_t>(plan.ranges.size()),
                 static_cast<uint32_t>(count)};
    for (size_t i = 0; i < count; ++i) {
        const size_t n = ranges[i].end - ranges[i].begin;
        const uint64_t offset = sector * kSectorSize + ranges[i].begin;
        plan.bytes.insert(plan.bytes.end(), mended + ranges[i].begin, mended + ranges[i].end);
        if (i > 0 && plan.ranges.back().offset + plan.ranges.back().count == offset) {
            plan.ranges.back().count += static_cast<uint32_t>(n);  // EDC and parity in one piece
            --m.rangeCount;
            continue;
        }
        plan.ranges.push_back({offset, plan.bytes.size() - n, static_cast<uint32_t>(n)});
    }
    plan.mends.push_back(m);
}

// A file shared by the threads of one pass: one call at a time.
class LockedFile : public File {
public:
    LockedFile(File& file, std::mutex& lock) : file_(file), lock_(lock) {}
    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override {
        std::lock_guard<std::mutex> hold(lock_);
        return file_.readAt(offset, buffer, count, got, error);
    }
    bool writeAt(uint64_t, const void*, size_t, std::string& error) override {
        error = "the sector pass only reads";
        return false;
    }
    bool size(uint64_t& bytes, std::string& error) override {
        std::lock_guard<std::mutex> hold(lock_);
        return file_.size(bytes, error);
    }
    uint64_t nextDataAt(uint64_t offset) override {
        std::lock_guard<std::mutex> hold(lock_);
        return file_.nextDataAt(offset);
    }

private:
    File& file_;
    std::mutex& lock_;
};

// Touched sectors below this count are planned on one thread.
constexpr size_t kSectorsPerThread = 1024;

struct PassContext {
    const PatchInfo& info;
    CodeRule rule;
    uint64_t imageSize;
    uint64_t sizeAfter;
};

// A touched sector's state on one side of the write: its kind (NotData when
// the sector is not whole in the image) and whether its codes match.
struct SectorState {
    Kind kind;
    bool consistent;
    bool isData() const { return kind != Kind::NotData; }
};

// Plans the sectors of one part of the touches (all touches of each of its
// sectors), batch by batch.
class PartPlanner {
public:
    PartPlanner(File& patch, File& image, const PassContext& pass, const Touch* touches, size_t count,
                CodePlan& plan)
        : image_(image), pass_(pass), touches_(touches), count_(count), plan_(plan),
          reader_(patch, pass.info), before_(kBatchSectors * kSectorSize), after_(kSectorSize),
          mended_(kSectorSize), mask_(kSectorSize), again_(kSectorSize) {}

    bool planAll(Error& error) {
        size_t t = 0;
        while (t < count_) {
            t = nextBatch(t);
            if (!readBatch(error)) return false;
            for (size_t i = 0; i < numbers_.size(); ++i)
                if (!planSector(i, error)) return false;
        }
        return true;
    }

private:
    // The next batch of distinct sectors from touch `t` on; returns where
    // the batch ends.
    size_t nextBatch(size_t t) {
        numbers_.clear();
        firstTouch_.clear();
        while (t < count_ && numbers_.size() < kBatchSectors) {
            numbers_.push_back(touches_[t].sector);
            firstTouch_.push_back(t);
            const uint64_t s = touches_[t].sector;
            while (t < count_ && touches_[t].sector == s) ++t;
        }
        firstTouch_.push_back(t);
        return t;
    }

    // Reads the batch, consecutive numbers in one call; what lies past the
    // image's end reads as zeros (it does once a write grows the image), and
    // so do the whole sectors of a hole a run starts in, unread (one probe a
    // run: a full image pays one cheap call per run of sectors).
    bool readBatch(Error& error) {
        for (size_t i = 0; i < numbers_.size();) {
            size_t j = i + 1;
            while (j < numbers_.size() && numbers_[j] == numbers_[j - 1] + 1) ++j;
            if (!readRun(numbers_[i], j - i, before_.data() + i * kSectorSize, error)) return false;
            i = j;
        }
        return true;
    }

    bool readRun(uint64_t first, size_t sectors, uint8_t* into, Error& error) {
        const uint64_t begin = first * kSectorSize;
        const size_t bytes = sectors * kSectorSize;
        const uint64_t end = std::min<uint64_t>(begin + bytes, pass_.imageSize);
        size_t skip = 0, got = 0;
        if (begin < end) {
            const uint64_t data = image_.nextDataAt(begin);
            skip = data >= end ? bytes : static_cast<size_t>((data - begin) / kSectorSize * kSectorSize);
        }
        std::memset(into, 0, skip);
        std::string detail;
        if (skip < bytes && begin + skip < end &&
            !readFully(image_, begin + skip, into + skip, bytes - skip, got, detail))
            return imageReadError(error, detail);
        std::memset(into + skip + got, 0, bytes - skip - got);
        return true;
    }

    const uint8_t* beforeBytes(size_t i) const { return before_.data() + i * kSectorSize; }

    // The i-th sector with all its records laid over it: their new bytes in
    // file order, or their undo bytes in reverse; marks what they write in
    // `marks` when given.
    bool layRecords(size_t i, uint8_t* buffer, bool undo, uint8_t* marks, Error& error) {
        std::memcpy(buffer, beforeBytes(i), kSectorSize);
        if (marks) std::memset(marks, 0, kSectorSize);
        const size_t touches = firstTouch_[i + 1] - firstTouch_[i];
        for (size_t k = 0; k < touches; ++k) {
            const size_t at = undo ? firstTouch_[i + 1] - 1 - k : firstTouch_[i] + k;
            Record r{};
            if (!reader_.read(touches_[at].patchOffset, r, error)) return false;
            layOverSector(numbers_[i], r, undo ? r.undo : r.data, buffer, marks);
        }
        return true;
    }

    bool planSector(size_t i, Error& error) {
        const uint64_t s = numbers_[i];
        const bool wholeBefore = (s + 1) * kSectorSize <= pass_.imageSize;
        const SectorState before{wholeBefore ? cd::classify(beforeBytes(i)) : Kind::NotData,
                                 cd::isConsistent(beforeBytes(i))};
        if (plan_.holdsExceptCodes && !checkHolding(i, before, wholeBefore, error)) return false;
        if (pass_.rule == CodeRule::AlreadyPatched) {
            planAlreadyPatched(i, before);
            return true;
        }
        return planWrite(i, before, error);
    }

    // Holding, for the already-patched check: the records' bytes are there,
    // or the sector differs only where -e recomputed codes.
    bool checkHolding(size_t i, const SectorState& before, bool wholeBefore, Error& error) {
        const uint8_t* b = beforeBytes(i);
        if (!layRecords(i, after_.data(), false, nullptr, error)) return false;
        if (std::memcmp(after_.data(), b, kSectorSize) == 0) return true;
        bool explained = false;
        if (wholeBefore && before.isData() && cd::classify(after_.data()) == before.kind) {
            std::memcpy(mended_.data(), after_.data(), kSectorSize);
            cd::recompute(mended_.data());
            explained = std::memcmp(mended_.data(), b, kSectorSize) == 0;
        }
        if (!explained) plan_.holdsExceptCodes = false;
        return true;
    }

    // The image holds the patch: a stale data sector is mended as it is.
    void planAlreadyPatched(size_t i, const SectorState& before) {
        if (!before.isData()) return;
        ++plan_.dataSectors;
        if (before.consistent) return;
        ++plan_.staleBefore;
        ++plan_.staleAfter;
        std::memcpy(mended_.data(), beforeBytes(i), kSectorSize);
        cd::recompute(mended_.data());
        addMend(plan_, numbers_[i], mended_.data(), fingerprintOf(beforeBytes(i)));
    }

    // A sector that was no data sector stays one unless a record writes its
    // sync or mode bytes.
    bool writesKindBytes(size_t i, bool& hits, Error& error) {
        hits = false;
        for (size_t k = firstTouch_[i]; k < firstTouch_[i + 1] && !hits; ++k) {
            Record r{};
            if (!reader_.read(touches_[k].patchOffset, r, error)) return false;
            hits = r.offset < numbers_[i] * kSectorSize + kKindBytes;
        }
        return true;
    }

    // Apply or undo: the sector's state after the write decides whether it is
    // mended, kept stale or counted as reshaped. A sector that was no data
    // sector is never mended.
    bool planWrite(size_t i, const SectorState& before, Error& error) {
        const bool undo = pass_.rule == CodeRule::Undo;
        const bool wholeAfter = (numbers_[i] + 1) * kSectorSize <= pass_.sizeAfter;
        if (!before.isData()) {
            bool hits = false;
            if (!writesKindBytes(i, hits, error)) return false;
            if (!hits || !wholeAfter) return true;
        }
        if (!layRecords(i, after_.data(), undo, undo ? mask_.data() : nullptr, error)) return false;
        const Kind kindAfter = wholeAfter ? cd::classify(after_.data()) : Kind::NotData;
        const SectorState after{kindAfter, cd::isConsistent(after_.data())};
        if (!before.isData() && !after.isData()) return true;
        ++plan_.dataSectors;
        if (before.isData() && !before.consistent) ++plan_.staleBefore;
        if (!after.isData() || after.consistent) return true;
        ++plan_.staleAfter;

        bool mend = before.isData() && before.consistent && after.kind == before.kind;
        if (mend) {
            std::memcpy(mended_.data(), after_.data(), kSectorSize);
            cd::recompute(mended_.data());
        }
        if (mend && undo && !undoMatchesCodes(i, before, mend, error)) return false;
        if (mend) {
            addMend(plan_, numbers_[i], mended_.data(), fingerprintOf(after_.data()));
        } else if (after.kind == before.kind) {
            ++plan_.kept;
        } else {
            ++plan_.reshaped;
        }
        return true;
    }

    // Undo mends only where applying with -e to the sector as undo leaves
    // it, with its codes recomputed, gives exactly what the image holds now,
    // and the undo data agrees with those codes.
    bool undoMatchesCodes(size_t i, const SectorState& before, bool& mend, Error& error) {
        for (size_t x = 0; x < kSectorSize && mend; ++x) {
            if (mask_[x] && mended_[x] != after_[x]) mend = false;
        }
        if (!mend) return true;
        std::memcpy(again_.data(), mended_.data(), kSectorSize);
        for (size_t k = firstTouch_[i]; k < firstTouch_[i + 1]; ++k) {
            Record r{};
            if (!reader_.read(touches_[k].patchOffset, r, error)) return false;
            layOverSector(numbers_[i], r, r.data, again_.data(), nullptr);
        }
        if (cd::classify(again_.data()) != before.kind) {
            mend = false;
            return true;
        }
        cd::recompute(again_.data());
        mend = std::memcmp(again_.data(), beforeBytes(i), kSectorSize) == 0;
        return true;
    }

    File& image_;
    const PassContext& pass_;
    const Touch* touches_;
    size_t count_;
    CodePlan& plan_;
    RecordReader reader_;
    std::vector<uint8_t> before_;  // the batch's sectors as the image holds them
    std::vector<uint8_t> after_, mended_, mask_, again_;  // one sector each
    std::vector<uint64_t> numbers_;    // the batch's sector numbers
    std::vector<size_t> firstTouch_;   // per sector of the batch, its first touch
};

// Appends `part`'s mends, ranges and counts to `plan`.
void mergePlan(CodePlan& plan, const CodePlan& part) {
    plan.dataSectors += part.dataSectors;
    plan.staleBefore += part.staleBefore;
    plan.staleAfter += part.staleAfter;
    plan.kept += part.kept;
    plan.reshaped += part.reshaped;
    plan.holdsExceptCodes = plan.holdsExceptCodes && part.holdsExceptCodes;
    const uint32_t firstRange = static_cast<uint32_t>(plan.ranges.size());
    const uint64_t firstByte = plan.bytes.size();
    for (SectorMend m : part.mends) {
        m.firstRange += firstRange;
        plan.mends.push_back(m);
    }
    for (CodeRange r : part.ranges) {
        r.at += firstByte;
        plan.ranges.push_back(r);
    }
    plan.bytes.insert(plan.bytes.end(), part.bytes.begin(), part.bytes.end());
}

// Bounds of parts of about equal numbers of touches, split between sectors.
std::vector<size_t> splitTouches(const std::vector<Touch>& touches, size_t parts) {
    std::vector<size_t> bounds = {0};
    for (size_t k = 1; k < parts; ++k) {
        size_t b = std::max(bounds.back(), touches.size() * k / parts);
        while (b > bounds.back() && b < touches.size() && touches[b].sector == touches[b - 1].sector) ++b;
        bounds.push_back(b);
    }
    bounds.push_back(touches.size());
    return bounds;
}

struct PassFiles {
    File& patch;
    File& image;
};

// Plans one window of touches (all touches of each of its sectors, sorted by
// sector and then by the records' order) on up to 8 threads, and appends the
// result to `plan`.
bool planWindow(const PassFiles& files, const PassContext& pass, const std::vector<Touch>& touches,
                CodePlan& plan, Error& error) {
    size_t threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<size_t>({threads, 8, touches.size() / kSectorsPerThread + 1});
    const std::vector<size_t> bounds = splitTouches(touches, threads);

    std::vector<CodePlan> parts(threads);
    std::vector<Error> errors(threads);
    std::vector<char> ok(threads, 0);
    std::mutex patchLock, imageLock;
    LockedFile sharedPatch(files.patch, patchLock), sharedImage(files.image, imageLock);
    runTasks(threads, [&](size_t k) {
        parts[k].holdsExceptCodes = plan.holdsExceptCodes;
        File& from = threads > 1 && !files.patch.concurrentReads() ? sharedPatch : files.patch;
        File& into = threads > 1 && !files.image.concurrentReads() ? sharedImage : files.image;
        PartPlanner planner(from, into, pass, touches.data() + bounds[k], bounds[k + 1] - bounds[k],
                            parts[k]);
        ok[k] = planner.planAll(errors[k]);
    });
    for (size_t k = 0; k < threads; ++k) {
        if (!ok[k]) {
            error = errors[k];
            return false;
        }
        mergePlan(plan, parts[k]);
        parts[k] = CodePlan{};  // keeps the peak near one copy of the plan
    }
    return true;
}

// Records in order touch sectors in order: the touches stream forward and
// are planned a window at a time, cut between sectors.
bool planOrdered(const PassFiles& files, const PassContext& pass, size_t window, CodePlan& plan,
                 Error& error) {
    std::vector<Touch> touches;
    // A window ends at the first sector after `window` touches: one sector more.
    touches.reserve(std::min<uint64_t>(window + kSectorSize + 1, pass.info.recordCount * 2));
    Error planError;
    bool planned = true;
    const bool ok = forEachRecord(files.patch, pass.info, Order::Forward, [&](const Record& r) {
        uint64_t first = 0, last = 0;
        if (!touchedSectors(r, first, last)) return true;
        if (touches.size() >= window && first > touches.back().sector) {
            planned = planWindow(files, pass, touches, plan, planError);
            touches.clear();
            if (!planned) return false;
        }
        for (uint64_t s = first; s <= last; ++s) touches.push_back({s, r.patchOffset});
        return true;
    }, error);
    if (!planned) {
        error = planError;
        return false;
    }
    if (!ok) return false;
    return touches.empty() || planWindow(files, pass, touches, plan, error);
}

// The touch counts of an unordered patch: at most this many buckets of sectors.
constexpr uint64_t kBuckets = 1 << 16;

// How many touches fall into each bucket of `bucketSectors` sectors.
bool countTouches(File& patch, const PatchInfo& info, uint64_t bucketSectors,
                  std::vector<uint64_t>& counts, Error& error) {
    return forEachRecord(patch, info, Order::Forward, [&](const Record& r) {
        uint64_t first = 0, last = 0;
        if (!touchedSectors(r, first, last)) return true;
        for (uint64_t s = first; s <= last; ++s) ++counts[s / bucketSectors];
        return true;
    }, error);
}

// The touches of sectors [from, to), sorted by sector and then by the
// records' order.
bool collectTouches(File& patch, const PatchInfo& info, uint64_t from, uint64_t to,
                    std::vector<Touch>& touches, Error& error) {
    const bool ok = forEachRecord(patch, info, Order::Forward, [&](const Record& r) {
        uint64_t first = 0, last = 0;
        if (!touchedSectors(r, first, last) || last < from || first >= to) return true;
        for (uint64_t s = std::max(first, from); s <= last && s < to; ++s)
            touches.push_back({s, r.patchOffset});
        return true;
    }, error);
    std::sort(touches.begin(), touches.end(), [](const Touch& x, const Touch& y) {
        return x.sector != y.sector ? x.sector < y.sector : x.patchOffset < y.patchOffset;
    });
    return ok;
}

// Records out of order: a first pass counts the touches per bucket of
// sectors, buckets are grouped into windows of at most `window` touches
// (a bucket with more is a window of its own), and one pass per window
// collects and sorts that window's touches.
bool planUnordered(const PassFiles& files, const PassContext& pass, size_t window, CodePlan& plan,
                   Error& error) {
    const uint64_t sectors = pass.info.maxEnd / kSectorSize + 1;
    const uint64_t bucketSectors = (sectors + kBuckets - 1) / kBuckets;
    std::vector<uint64_t> counts(static_cast<size_t>((sectors + bucketSectors - 1) / bucketSectors));
    if (!countTouches(files.patch, pass.info, bucketSectors, counts, error)) return false;
    std::vector<Touch> touches;
    for (size_t b = 0; b < counts.size();) {
        uint64_t total = counts[b];
        size_t e = b + 1;
        while (e < counts.size() && total + counts[e] <= window) total += counts[e++];
        if (total > 0) {
            touches.clear();
            touches.reserve(static_cast<size_t>(total));
            if (!collectTouches(files.patch, pass.info, b * bucketSectors, e * bucketSectors, touches,
                                error) ||
                !planWindow(files, pass, touches, plan, error))
                return false;
        }
        b = e;
    }
    return true;
}

}  // namespace

bool planSectorCodes(File& patch, File& image, const PatchInfo& info, CodeRule rule,
                     bool checkHolding, CodePlan& plan, Error& error, size_t windowTouches) {
    plan = CodePlan{};
    error = Error{};
    std::string detail;
    uint64_t imageSize = 0;
    if (!image.size(imageSize, detail)) return imageReadError(error, detail);
    const uint64_t sizeAfter = rule == CodeRule::Apply ? std::max(imageSize, info.maxEnd) : imageSize;
    plan.holdsExceptCodes = checkHolding && info.maxEnd <= imageSize;
    if (info.dataBytes == 0) return true;

    const PassContext pass{info, rule, imageSize, sizeAfter};
    const PassFiles files{patch, image};
    const size_t window = std::max<size_t>(windowTouches, 1);
    return info.ordered ? planOrdered(files, pass, window, plan, error)
                        : planUnordered(files, pass, window, plan, error);
}

bool writeSectorCodes(File& image, const CodePlan& plan, CodeWriteStats& stats, Error& error,
                      bool verify) {
    stats = CodeWriteStats{};
    error = Error{};
    std::vector<uint8_t> sector(kSectorSize);
    std::string detail;
    for (const SectorMend& m : plan.mends) {
        if (verify) {
            size_t got = 0;
            if (!readFully(image, m.sector * kSectorSize, sector.data(), kSectorSize, got, detail))
                return imageReadError(error, detail);
            if (got != kSectorSize || fingerprintOf(sector.data()) != m.fingerprint) {
                ++stats.changed;
                continue;
            }
        }
        for (uint32_t k = 0; k < m.rangeCount; ++k) {
            const CodeRange& r = plan.ranges[m.firstRange + k];
            if (!image.writeAt(r.offset, plan.bytes.data() + r.at, r.count, detail))
                return codeWriteError(error, r.count, m.sector, detail);
            stats.bytes += r.count;
        }
        ++stats.sectors;
    }
    return true;
}

bool checkListedCodes(File& patch, File& image, const PatchInfo& info,
                      const std::vector<ImageRange>& listed, bool& fits, Error& error) {
    fits = false;
    error = Error{};
    // The listed sectors, and which of them the patch touches.
    std::vector<uint64_t> sectors;
    for (const ImageRange& r : listed) sectors.push_back(r.offset / kSectorSize);
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
    std::vector<char> touched(sectors.size(), 0);
    const bool ok = forEachRecord(patch, info, Order::Forward, [&](const Record& r) {
        uint64_t first = 0, last = 0;
        if (!touchedSectors(r, first, last)) return true;
        for (auto at = std::lower_bound(sectors.begin(), sectors.end(), first);
             at != sectors.end() && *at <= last; ++at)
            touched[static_cast<size_t>(at - sectors.begin())] = 1;
        return true;
    }, error);
    if (!ok) return false;
    std::vector<uint8_t> bytes(kSectorSize);
    std::string detail;
    for (const ImageRange& r : listed) {
        const uint64_t sector = r.offset / kSectorSize;
        const uint64_t at = r.offset - sector * kSectorSize;
        if (r.length == 0 || r.length > kSectorSize - at) return true;
        const auto found = std::lower_bound(sectors.begin(), sectors.end(), sector);
        if (!touched[static_cast<size_t>(found - sectors.begin())]) return true;
        // The kind of a sector whose codes get recomputed is the same before
        // and after the records, so the image tells it even part-way.
        size_t got = 0;
        if (!readFully(image, sector * kSectorSize, bytes.data(), kSectorSize, got, detail))
            return imageReadError(error, detail);
        if (got != kSectorSize) return true;
        const Kind kind = cd::classify(bytes.data());
        for (uint64_t i = at; i < at + r.length; ++i)
            if (!cd::isCodeByte(kind, static_cast<size_t>(i))) return true;
    }
    fits = true;
    return true;
}

bool finishListedCodes(File& image, const std::vector<ImageRange>& listed, CodeWriteStats& stats,
                       Error& error) {
    stats = CodeWriteStats{};
    error = Error{};
    std::vector<uint8_t> sector(kSectorSize);
    uint64_t current = UINT64_MAX;
    std::string detail;
    for (const ImageRange& r : listed) {
        const uint64_t number = r.offset / kSectorSize;
        if (number != current) {
            size_t got = 0;
            if (!readFully(image, number * kSectorSize, sector.data(), kSectorSize, got, detail))
                return imageReadError(error, detail);
            if (got != kSectorSize) return imageReadError(error, "the image is shorter than before");
            cd::recompute(sector.data());
            current = number;
            ++stats.sectors;
        }
        const size_t at = static_cast<size_t>(r.offset - number * kSectorSize);
        if (!image.writeAt(r.offset, sector.data() + at, static_cast<size_t>(r.length), detail))
            return codeWriteError(error, r.length, number, detail);
        stats.bytes += r.length;
    }
    return true;
}

}  // namespace ppf
