/*
 * Finds the CD sectors whose codes stop matching when a patch is applied or undone, plans and
 * writes the replacement codes, and scans whole images for stale ones. Planning lists the sectors
 * each record touches, sorts them, splits them between threads at sector boundaries and lays the
 * records over copies in memory. Each planned mend carries a fingerprint of the sector as the
 * records leave it, so the plan must be written after the records. The functions for listed codes
 * take ranges instead of a plan, and the scan hands out chunks through an atomic counter.
 */
#include "ppf/sector_pass.h"

#include "ppf/bytes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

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
    return fail(error, ErrorKind::ImageRead, Fault::None, "reading failed: " + detail);
}

// For a patch whose records, read again by offset, no longer fit what the first walk over them
// accepted.
bool patchChanged(Error& error) {
    return fail(error, ErrorKind::PatchRead, Fault::Changed, "the file changed while it was being read");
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
    // A record is a header, its data and, with undo data, as many undo bytes again, hence two
    // patch bytes for each image byte.
    RecordReader(File& patch, const PatchInfo& info)
        : patch_(patch), info_(info), header_(info.recordHeaderSize()),
          perByte_(info.undoData ? 2 : 1) {}

    // Leaves record.data and record.undo pointing into window_, so a record must be used before
    // the next read, which may overwrite or move the window.
    bool read(uint64_t patchOffset, Record& record, Error& error) {
        // The length is a single byte, so this is the header plus at most 255 data bytes, or 510
        // bytes with undo data.
        const size_t longest = header_ + 255 * perByte_;
        if (!within(patchOffset, header_) || !within(patchOffset, recordSize(patchOffset))) {
            // A record less than one window past the loaded bytes counts as a forward walk and
            // pulls in 64 KiB. A step back, as when undoing, or a longer jump asks only for the
            // longest possible record.
            const bool forward = patchOffset >= start_ && patchOffset - start_ < length_ + kPatchWindow;
            if (!fill(patchOffset, forward ? kPatchWindow : longest, error)) return false;
            // The window now starts at patchOffset, so a record that is still not whole means the
            // patch has become shorter or its length byte has grown.
            if (!within(patchOffset, header_) || !within(patchOffset, recordSize(patchOffset)))
                return patchChanged(error);
        }
        const uint8_t* p = window_.data() + (patchOffset - start_);
        record.patchOffset = patchOffset;
        // The header is the image offset followed by one length byte, so the offset takes header_
        // - 1 bytes.
        record.offset = loadLe(p, header_ - 1);
        record.length = p[header_ - 1];
        record.data = p + header_;
        record.undo = info_.undoData ? p + header_ + record.length : nullptr;
        // Subtracting from the limit keeps a huge offset from wrapping around; lay adds offset and
        // length without a check of its own.
        if (record.offset > kMaxImageEnd - record.length) return patchChanged(error);
        return true;
    }

private:
    // The order of the tests matters: at - start_ needs the first, and length_ - (at - start_)
    // needs the second, or the unsigned results would wrap.
    bool within(uint64_t at, size_t count) const {
        return at >= start_ && at - start_ <= length_ && length_ - (at - start_) >= count;
    }
    // SIZE_MAX for a header that is not loaded makes the caller's within test fail, as no window
    // is that long.
    size_t recordSize(uint64_t at) const {
        if (!within(at, header_)) return SIZE_MAX;
        return header_ + window_[at - start_ + header_ - 1] * perByte_;
    }
    // Restarts the window at `at`, clipped to recordsEnd so that bytes behind the records are not
    // taken for one. A short read is no error here; read checks whether enough has come.
    bool fill(uint64_t at, size_t count, Error& error) {
        if (at >= info_.recordsEnd) return patchChanged(error);
        count = static_cast<size_t>(std::min<uint64_t>(count, info_.recordsEnd - at));
        window_.resize(std::max(window_.size(), count));
        std::string detail;
        size_t got = 0;
        if (!readFully(patch_, at, window_.data(), count, got, detail))
            return fail(error, ErrorKind::PatchRead, Fault::None, "reading failed: " + detail);
        start_ = at;
        length_ = got;
        return true;
    }

    File& patch_;
    const PatchInfo& info_;
    size_t header_;
    size_t perByte_;
    // Grows but does not shrink: only the first length_ bytes, which stand for the patch from
    // start_ on, are valid.
    std::vector<uint8_t> window_;
    uint64_t start_ = 0;
    size_t length_ = 0;
};

// Lays the part of a record's bytes that falls into `sector` over `buffer`
// (that sector's bytes); marks the bytes written in `mask` when given.
void lay(uint64_t sector, const Record& r, const uint8_t* bytes, uint8_t* buffer, uint8_t* mask) {
    // Intersects the sector with the record. For offset 2350 and length 5, sector 0 gets the first
    // 2 bytes at 2350; for sector 1 (base 2352) a is 2352 and b is 2355, so it gets 3 bytes, from
    // bytes + 2, at its start.
    const uint64_t base = sector * kSectorSize;
    const uint64_t a = std::max(base, r.offset);
    const uint64_t b = std::min(base + kSectorSize, r.offset + r.length);
    if (a >= b) return;
    std::memcpy(buffer + (a - base), bytes + (a - r.offset), static_cast<size_t>(b - a));
    if (mask) std::memset(mask + (a - base), 1, static_cast<size_t>(b - a));
}

// Every touched sector, sorted by number and then by the records' order.
bool collectTouches(File& patch, const PatchInfo& info, std::vector<Touch>& touches, Error& error) {
    touches.clear();
    const bool ok = forEachRecord(patch, info, Order::Forward, [&](const Record& r) {
        // An empty record touches nothing, and offset + length - 1 below would wrap around for one
        // at offset 0.
        if (r.length == 0) return true;
        const uint64_t first = r.offset / kSectorSize;
        const uint64_t last = (r.offset + r.length - 1) / kSectorSize;
        // A record crossing a boundary gives a touch for each side, both with the same
        // patchOffset.
        for (uint64_t s = first; s <= last; ++s) touches.push_back({s, r.patchOffset});
        return true;
    }, error);
    if (!ok) return false;
    // The sort must be stable: where records of one sector overlap, the later one in the patch has
    // to be laid last.
    std::stable_sort(touches.begin(), touches.end(),
                     [](const Touch& x, const Touch& y) { return x.sector < y.sector; });
    return true;
}

// A quick 64-bit hash of a sector's bytes (not a checksum of the format).
uint64_t fingerprintOf(const uint8_t* sector) {
    // A sector is exactly 294 words of 8 bytes, so the loop leaves no tail. The shift after each
    // multiplication brings high bits down, where they influence the next steps.
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < kSectorSize; i += 8) {
        uint64_t v;
        std::memcpy(&v, sector + i, 8);
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 29;
    }
    return h;
}

// Expects a data sector that is already recomputed. All its code bytes go into the plan, changed
// or not, while `fingerprint` belongs to the sector before recomputing.
void addMend(CodePlan& plan, uint64_t sector, const uint8_t* mended, uint64_t fingerprint) {
    cd::Range ranges[2];
    const size_t count = cd::codeRanges(cd::classify(mended), ranges);
    // firstRange is the index the next range pushed will get; rangeCount starts as if nothing
    // merged and drops by one for each merge.
    SectorMend m{sector, fingerprint, static_cast<uint32_t>(plan.ranges.size()),
                 static_cast<uint32_t>(count)};
    for (size_t i = 0; i < count; ++i) {
        const size_t n = ranges[i].end - ranges[i].begin;
        const uint64_t offset = sector * kSectorSize + ranges[i].begin;
        plan.bytes.insert(plan.bytes.end(), mended + ranges[i].begin, mended + ranges[i].end);
        // In Mode 2 Form 1 the EDC ends at 2076, where parity begins, so both become one range of
        // 4 + 276 = 280 bytes. In Mode 1 the EDC ends at 2068, and the eight bytes between keep
        // two ranges.
        if (i > 0 && plan.ranges.back().offset + plan.ranges.back().count == offset) {
            plan.ranges.back().count += static_cast<uint32_t>(n);  // EDC and parity in one piece
            --m.rangeCount;
            continue;
        }
        // The n bytes were appended above, so they begin at size() - n in plan.bytes.
        plan.ranges.push_back({offset, plan.bytes.size() - n, static_cast<uint32_t>(n)});
    }
    plan.mends.push_back(m);
}

bool isData(Kind k) { return k != Kind::NotData; }

// A file shared by the threads of one pass: one call at a time.
class LockedFile : public File {
public:
    LockedFile(File& file, std::mutex& lock) : file_(file), lock_(lock) {}
    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override {
        std::lock_guard<std::mutex> hold(lock_);
        return file_.readAt(offset, buffer, count, got, error);
    }
    // Planning must leave both files alone, so a write that came through here would fail instead
    // of reaching the file.
    bool writeAt(uint64_t, const void*, size_t, std::string& error) override {
        error = "the sector pass only reads";
        return false;
    }
    bool size(uint64_t& bytes, std::string& error) override {
        std::lock_guard<std::mutex> hold(lock_);
        return file_.size(bytes, error);
    }

private:
    File& file_;
    std::mutex& lock_;
};

// Touched sectors below this count are planned on one thread.
constexpr size_t kSectorsPerThread = 1024;

// What all parts of a pass share, read but not changed by the threads. sizeAfter is the image's
// size once the records are in; sectors are judged whole or not against it.
struct PassContext {
    const PatchInfo& info;
    CodeRule rule;
    uint64_t imageSize;
    uint64_t sizeAfter;
};

// Plans the sectors of the `count` touches from `touchesBegin` (all touches of
// each of those sectors).
bool planPart(File& patch, File& image, const PassContext& pass, const Touch* touchesBegin,
              size_t count, CodePlan& plan, Error& error);

// Appends `part`'s mends, ranges and counts to `plan`.
void mergePlan(CodePlan& plan, const CodePlan& part) {
    plan.dataSectors += part.dataSectors;
    plan.staleBefore += part.staleBefore;
    plan.staleAfter += part.staleAfter;
    plan.kept += part.kept;
    plan.reshaped += part.reshaped;
    plan.holdsExceptCodes = plan.holdsExceptCodes && part.holdsExceptCodes;
    // Both bases must be taken before anything is appended. With 5 ranges already in the plan, a
    // part's firstRange of 2 becomes 7, and byte positions move in the same way.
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

}  // namespace

// Collects the touches on the calling thread, has up to eight threads plan separate parts into
// plans of their own, and merges these once all have joined. False means a read failed or the
// patch changed, and `plan` may then be incomplete.
bool planSectorCodes(File& patch, File& image, const PatchInfo& info, CodeRule rule,
                     bool checkHolding, CodePlan& plan, Error& error) {
    plan = CodePlan{};
    error = Error{};
    std::string detail;
    uint64_t imageSize = 0;
    if (!image.size(imageSize, detail)) return imageReadError(error, detail);
    // Only applying can grow the image; for the other rules its size stays as it is.
    const uint64_t sizeAfter = rule == CodeRule::Apply ? std::max(imageSize, info.maxEnd) : imageSize;
    // Records that reach past the image's end cannot be present in it, so the check is settled
    // without looking at a sector.
    plan.holdsExceptCodes = checkHolding && info.maxEnd <= imageSize;

    std::vector<Touch> touches;
    if (!collectTouches(patch, info, touches, error)) return false;
    const PassContext pass{info, rule, imageSize, sizeAfter};

    // Parts of about equal numbers of touches, split between sectors.
    size_t threads = std::max(1u, std::thread::hardware_concurrency());
    // 5000 touches give 5000 / 1024 + 1 = 5 threads at most; an empty list still gives one.
    threads = std::min<size_t>({threads, 8, touches.size() / kSectorsPerThread + 1});
    std::vector<size_t> bounds = {0};
    for (size_t k = 1; k < threads; ++k) {
        // The even split moves forward to the next change of sector, so that one part sees all
        // touches of a sector. A sector with very many touches can make bounds coincide, which
        // leaves an empty part.
        size_t b = std::max(bounds.back(), touches.size() * k / threads);
        while (b > bounds.back() && b < touches.size() && touches[b].sector == touches[b - 1].sector) ++b;
        bounds.push_back(b);
    }
    bounds.push_back(touches.size());

    std::vector<CodePlan> parts(threads);
    std::vector<Error> errors(threads);
    // Elements of char are separate objects that threads may write at the same time; vector<bool>
    // packs neighbours into shared words.
    std::vector<char> ok(threads, 0);
    std::mutex patchLock, imageLock;
    LockedFile sharedPatch(patch, patchLock), sharedImage(image, imageLock);
    // Writes only to slot k of parts, errors and ok, so the threads need no lock for results. The
    // locked files are used only when several threads share a file that does not allow concurrent
    // reads.
    auto run = [&](size_t k) {
        parts[k].holdsExceptCodes = plan.holdsExceptCodes;
        File& from = threads > 1 && !patch.concurrentReads() ? sharedPatch : patch;
        File& into = threads > 1 && !image.concurrentReads() ? sharedImage : image;
        ok[k] = planPart(from, into, pass,
                         touches.data() + bounds[k], bounds[k + 1] - bounds[k], parts[k], errors[k]);
    };
    std::vector<std::thread> pool;
    std::vector<size_t> here = {0};  // parts this thread plans
    for (size_t k = 1; k < threads; ++k) {
        try {
            pool.emplace_back(run, k);
        } catch (const std::system_error&) {
            here.push_back(k);  // no thread to be had: plan the part here
        }
    }
    for (size_t k : here) run(k);
    for (auto& t : pool) t.join();
    // Going through the parts in order keeps the mends sorted by sector, and makes the reported
    // error that of the first failed part.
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

namespace {

// Takes up to 64 distinct sectors at a time, reads them as they are now into `before`, then
// rebuilds each in memory as the rule would leave it and decides whether its codes get mended.
bool planPart(File& patch, File& image, const PassContext& pass, const Touch* touchesBegin,
              size_t count, CodePlan& plan, Error& error) {
    const PatchInfo& info = pass.info;
    const CodeRule rule = pass.rule;
    const uint64_t imageSize = pass.imageSize, sizeAfter = pass.sizeAfter;
    const Touch* touches = touchesBegin;
    std::string detail;
    RecordReader reader(patch, info);
    std::vector<uint8_t> before(kBatchSectors * kSectorSize);
    std::vector<uint8_t> after(kSectorSize), mended(kSectorSize), mask(kSectorSize),
        again(kSectorSize);
    std::vector<uint64_t> numbers;
    std::vector<size_t> firstTouch;

    size_t t = 0;
    while (t < count) {
        // The next batch of distinct sectors.
        numbers.clear();
        firstTouch.clear();
        while (t < count && numbers.size() < kBatchSectors) {
            numbers.push_back(touches[t].sector);
            firstTouch.push_back(t);
            const uint64_t s = touches[t].sector;
            while (t < count && touches[t].sector == s) ++t;
        }
        // A closing entry, so that the touches of sector i are always firstTouch[i] up to
        // firstTouch[i + 1], the last sector's included.
        firstTouch.push_back(t);

        // Read them, consecutive numbers in one call; what lies past the
        // image's end reads as zeros (it does once a write grows the image).
        for (size_t i = 0; i < numbers.size();) {
            size_t j = i + 1;
            while (j < numbers.size() && numbers[j] == numbers[j - 1] + 1) ++j;
            uint8_t* into = before.data() + i * kSectorSize;
            const size_t bytes = (j - i) * kSectorSize;
            size_t got = 0;
            // For a run that starts past the end `got` stays 0, and the memset below clears all of
            // it.
            if (numbers[i] * kSectorSize < imageSize) {
                if (!readFully(image, numbers[i] * kSectorSize, into, bytes, got, detail))
                    return imageReadError(error, detail);
            }
            std::memset(into + got, 0, bytes - got);
            i = j;
        }

        for (size_t i = 0; i < numbers.size(); ++i) {
            const uint64_t s = numbers[i];
            const uint8_t* b = before.data() + i * kSectorSize;
            // A sector cut off by the image's end counts as no data sector, whatever its bytes
            // say. cb is then without meaning, so it is used only together with isData(kb).
            const bool wholeBefore = (s + 1) * kSectorSize <= imageSize;
            const bool wholeAfter = (s + 1) * kSectorSize <= sizeAfter;
            const Kind kb = wholeBefore ? cd::classify(b) : Kind::NotData;
            const bool cb = cd::isConsistent(b);

            auto layAll = [&](uint8_t* buffer, bool undo, uint8_t* marks) {
                std::memcpy(buffer, b, kSectorSize);
                if (marks) std::memset(marks, 0, kSectorSize);
                for (size_t k = 0; k < firstTouch[i + 1] - firstTouch[i]; ++k) {
                    // Undo goes backwards so that overlaps unwind. If a byte went from 1 to 2 to
                    // 3, the last record puts back 2 and the first then puts back 1.
                    const size_t at = undo ? firstTouch[i + 1] - 1 - k : firstTouch[i] + k;
                    Record r{};
                    if (!reader.read(touches[at].patchOffset, r, error)) return false;
                    lay(s, r, undo ? r.undo : r.data, buffer, marks);
                }
                return true;
            };

            // Holding, for the already-patched check: the records' bytes are
            // there, or the sector differs only where -e recomputed codes.
            if (plan.holdsExceptCodes) {
                if (!layAll(after.data(), false, nullptr)) return false;
                if (std::memcmp(after.data(), b, kSectorSize) != 0) {
                    bool explained = false;
                    // The sector may differ from the bare records if recomputing the codes over
                    // them gives exactly the image's bytes and the kind is unchanged.
                    if (wholeBefore && isData(kb) && cd::classify(after.data()) == kb) {
                        std::memcpy(mended.data(), after.data(), kSectorSize);
                        cd::recompute(mended.data());
                        explained = std::memcmp(mended.data(), b, kSectorSize) == 0;
                    }
                    if (!explained) plan.holdsExceptCodes = false;
                }
            }

            // The image is taken as it stands, without laying records, so a stale sector counts
            // both before and after, and the fingerprint is of the present bytes.
            if (rule == CodeRule::Present) {
                if (!isData(kb)) continue;
                ++plan.dataSectors;
                if (cb) continue;
                ++plan.staleBefore;
                ++plan.staleAfter;
                std::memcpy(mended.data(), b, kSectorSize);
                cd::recompute(mended.data());
                addMend(plan, s, mended.data(), fingerprintOf(b));
                continue;
            }

            const bool undo = rule == CodeRule::Undo;
            if (!isData(kb)) {
                // A sector that was no data sector stays one unless a record
                // writes its sync or mode bytes; it is never mended.
                bool hits = false;
                // Each of these records overlaps the sector, so one starting below base + 19
                // writes at least one of its bytes 0 to 18. This avoids building the sector when
                // its kind cannot change.
                for (size_t k = firstTouch[i]; k < firstTouch[i + 1] && !hits; ++k) {
                    Record r{};
                    if (!reader.read(touches[k].patchOffset, r, error)) return false;
                    hits = r.offset < s * kSectorSize + kKindBytes;
                }
                if (!hits || !wholeAfter) continue;
            }
            if (!layAll(after.data(), undo, undo ? mask.data() : nullptr)) return false;
            const Kind ka = wholeAfter ? cd::classify(after.data()) : Kind::NotData;
            // From here on the sector is data before or after the records; dataSectors counts both
            // cases.
            if (!isData(kb) && !isData(ka)) continue;
            const bool ca = cd::isConsistent(after.data());
            ++plan.dataSectors;
            if (isData(kb) && !cb) ++plan.staleBefore;
            // Nothing to mend where the sector stops being data or its codes already match.
            if (!isData(ka) || ca) continue;
            ++plan.staleAfter;

            // Codes that were wrong beforehand are left alone, and so are those of a sector whose
            // kind changes; these end up in `kept` and `reshaped`.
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
                    // The mask marks bytes that the undo data restored. If recomputing would alter
                    // one of them, the undo data contradicts the codes.
                    if (mask[x] && mended[x] != after[x]) mend = false;
                }
                if (mend) {
                    std::memcpy(again.data(), mended.data(), kSectorSize);
                    // Replays the records in patch order, as applying does, even though the sector
                    // was reached by undoing them.
                    for (size_t k = firstTouch[i]; k < firstTouch[i + 1]; ++k) {
                        Record r{};
                        if (!reader.read(touches[k].patchOffset, r, error)) return false;
                        lay(s, r, r.data, again.data(), nullptr);
                    }
                    if (cd::classify(again.data()) != kb) mend = false;
                    if (mend) {
                        cd::recompute(again.data());
                        mend = std::memcmp(again.data(), b, kSectorSize) == 0;
                    }
                }
            }
            if (mend) {
                // The fingerprint is of `after`, not `mended`: that is what the image holds once
                // the records are written and the codes are not.
                addMend(plan, s, mended.data(), fingerprintOf(after.data()));
            } else if (ka == kb) {
                ++plan.kept;
            } else {
                ++plan.reshaped;
            }
        }
    }
    return true;
}

}  // namespace

// Writes the planned ranges one mend at a time. With `verify`, a sector that is cut short or does
// not match its fingerprint is skipped and counted in stats.changed, which is not an error. After
// a failed write, stats tell what was written before it.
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

// The return value tells only whether reading worked; the answer is in `fits`, which stays false
// until every range has passed. An empty list fits.
bool checkListedCodes(File& patch, File& image, const PatchInfo& info,
                      const std::vector<ImageRange>& listed, bool& fits, Error& error) {
    fits = false;
    error = Error{};
    std::vector<Touch> touches;
    if (!collectTouches(patch, info, touches, error)) return false;
    std::vector<uint8_t> bytes(kSectorSize);
    std::string detail;
    for (const ImageRange& r : listed) {
        const uint64_t sector = r.offset / kSectorSize;
        const uint64_t at = r.offset - sector * kSectorSize;
        // A range must lie within one sector: at offset 2350 of a sector, a length of 2 is
        // accepted and 3 is not.
        if (r.length == 0 || r.length > kSectorSize - at) return true;
        // The binary search relies on collectTouches having sorted by sector.
        const auto touched = std::lower_bound(
            touches.begin(), touches.end(), sector,
            [](const Touch& t, uint64_t s) { return t.sector < s; });
        if (touched == touches.end() || touched->sector != sector) return true;
        // The kind of a sector whose codes get recomputed is the same before
        // and after the records, so the image tells it even part-way.
        size_t got = 0;
        if (!readFully(image, sector * kSectorSize, bytes.data(), kSectorSize, got, detail))
            return imageReadError(error, detail);
        if (got != kSectorSize) return true;
        const Kind kind = cd::classify(bytes.data());
        // Sectors that are not data have no code bytes, so any range in one is turned down here.
        for (uint64_t i = at; i < at + r.length; ++i)
            if (!cd::isCodeByte(kind, static_cast<size_t>(i))) return true;
    }
    fits = true;
    return true;
}

// Recomputes each listed sector in memory and writes back only the listed bytes. The records must
// already be in the image, since the codes are derived from what it holds now.
bool finishListedCodes(File& image, const std::vector<ImageRange>& listed, CodeWriteStats& stats,
                       Error& error) {
    stats = CodeWriteStats{};
    error = Error{};
    std::vector<uint8_t> sector(kSectorSize);
    uint64_t current = UINT64_MAX;
    std::string detail;
    for (const ImageRange& r : listed) {
        const uint64_t number = r.offset / kSectorSize;
        // Ranges of the same sector that follow each other share one read and one recompute, and
        // count as one sector. The starting value of `current` is no possible sector number, as
        // offsets are divided by 2352.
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

// Threads claim chunks of 256 sectors, count into local variables and add these to `result` when
// they run out of work. Bytes behind the last whole sector are reported in tailBytes but not
// examined.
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
    // Rounded up: 600 sectors make 3 chunks, of 256, 256 and 88 sectors.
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
            // fetch_add gives every chunk number to exactly one thread; a number past the end
            // tells the thread to stop.
            const uint64_t c = nextChunk.fetch_add(1);
            if (c >= chunks || failed) break;
            const uint64_t first = c * kChunkSectors;
            const uint64_t count = std::min(kChunkSectors, result.sectors - first);
            size_t got = 0;
            bool ok;
            if (image.concurrentReads()) {
                ok = readFully(image, first * kSectorSize, buffer.data(),
                               static_cast<size_t>(count * kSectorSize), got, why);
            } else {
                std::lock_guard<std::mutex> lock(readLock);
                ok = readFully(image, first * kSectorSize, buffer.data(),
                               static_cast<size_t>(count * kSectorSize), got, why);
            }
            // The size was taken at the start, so fewer bytes than asked for is a failure here,
            // even when the read itself succeeded.
            if (!ok || got != count * kSectorSize) {
                std::lock_guard<std::mutex> lock(resultLock);
                // Only the first thread to fail sets the message; the others stop at their next
                // chunk when they see `failed`.
                if (!failed.exchange(true)) failure = ok ? "the image shrank while it was read" : why;
                break;
            }
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t* s = buffer.data() + i * kSectorSize;
                const Kind k = cd::classify(s);
                ++kinds[static_cast<int>(k)];
                if (k != Kind::NotData && !cd::isConsistent(s)) {
                    ++stale;
                    // A thread's chunk numbers only rise, so these are its lowest stale sectors.
                    // The lowest of the whole image are therefore among the threads' lists
                    // together.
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
    for (unsigned i = 1; i < threads; ++i) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads there are take the remaining chunks
        }
    }
    threads = static_cast<unsigned>(pool.size()) + 1;
    if (progress && threads > 1) {
        // The calling thread reports progress while the others work, then
        // takes its share of what is left.
        std::unique_lock<std::mutex> lock(resultLock);
        while (nextChunk < chunks && !failed) {
            finished.wait_for(lock, std::chrono::milliseconds(100));
            // The lock is released during the callback, so that a slow one does not hold up
            // threads adding their results.
            lock.unlock();
            progress(doneBytes);
            lock.lock();
        }
    }
    // Also run after progress reporting, whose block must have released resultLock by now, because
    // work takes that lock at its end.
    work();
    for (auto& t : pool) t.join();
    // Read after the joins, when no thread can still change `failure`.
    if (failed) return imageReadError(error, failure);
    // The lists arrive in the order the threads finished, so they must be sorted before the cut
    // keeps the lowest numbers.
    std::sort(result.firstStale.begin(), result.firstStale.end());
    if (result.firstStale.size() > kScanListed) result.firstStale.resize(kScanListed);
    return true;
}

}  // namespace ppf
