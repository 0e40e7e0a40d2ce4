#include "ppf/image_scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ppf/thread_pool.h"

namespace ppf {

namespace {

using cd::Kind;
using cd::kSectorSize;

// The image is read in pieces, in order, into a ring of slots. Each piece is
// taken by every checksum in turn (MD5 cannot be split, so its thread sets
// the pace) and, in units, by the sector checks; a slot is read into again
// once all of them are done with its piece.
constexpr uint64_t kPieceSectors = 256;
constexpr uint64_t kPieceBytes = kPieceSectors * kSectorSize;  // 602,112
constexpr uint64_t kUnitSectors = 64;
constexpr uint64_t kUnitsPerPiece = kPieceSectors / kUnitSectors;
constexpr size_t kSlots = 6;  // 3.4 MiB
constexpr uint64_t kNoPiece = ~uint64_t{0};

// What one sector-checking thread has counted.
struct ScanCounts {
    uint64_t kinds[4] = {};
    uint64_t stale = 0;
    std::vector<uint64_t> listed;
};

void countSectors(const uint8_t* sectors, uint64_t first, uint64_t count, ScanCounts& counts) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* s = sectors + i * kSectorSize;
        const Kind k = cd::classify(s);
        ++counts.kinds[static_cast<int>(k)];
        if (k != Kind::NotData && !cd::isConsistent(s)) {
            ++counts.stale;
            if (counts.listed.size() < kScanListed) counts.listed.push_back(first + i);
        }
    }
}

// One checksum over the image, kept per part: `update` gets a part's bytes.
using SumFeed = std::function<void(size_t part, const uint8_t* data, size_t count)>;

// The checksums being computed, one feed per checksum, and where each part ends.
struct SumState {
    std::vector<uint64_t> partEnds;
    std::vector<Crc32> crcs;
    std::vector<std::unique_ptr<Digest>> md5s, sha1s;
    std::vector<SumFeed> feeds;
};

// Hands the `count` bytes at image offset `offset` to `feed`, split where
// one part ends and the next begins.
void feedParts(const SumState& state, const SumFeed& feed, uint64_t offset, const uint8_t* data,
               size_t count) {
    size_t part = static_cast<size_t>(
        std::upper_bound(state.partEnds.begin(), state.partEnds.end(), offset) -
        state.partEnds.begin());
    while (count > 0 && part < state.partEnds.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, state.partEnds[part] - offset));
        feed(part, data, n);
        data += n;
        offset += n;
        count -= n;
        ++part;
    }
}

// The digests of every part, started before the read; false (and no
// digests) when the provider cannot give them.
bool startDigests(Digests& digests, size_t parts, SumState& state, std::string& problem) {
    for (size_t p = 0; p < parts; ++p) {
        state.md5s.push_back(digests.start(DigestKind::Md5, problem));
        state.sha1s.push_back(state.md5s.back() ? digests.start(DigestKind::Sha1, problem) : nullptr);
        if (!state.sha1s.back()) {
            state.md5s.clear();
            state.sha1s.clear();
            return false;
        }
    }
    return true;
}

bool prepareSums(ImageSums& sums, uint64_t size, SumState& state, std::string& why) {
    sums.parts.clear();
    sums.digestProblem.clear();
    const std::vector<uint64_t> sizes = sums.partSizes.empty() ? std::vector<uint64_t>{size}
                                                               : sums.partSizes;
    uint64_t end = 0;
    for (uint64_t s : sizes) state.partEnds.push_back(end += s);
    if (end != size) {
        why = "its parts add up to " + std::to_string(end) + " bytes, not its size";
        return false;
    }
    state.crcs.resize(sizes.size());
    state.feeds.push_back([&state](size_t part, const uint8_t* data, size_t count) {
        state.crcs[part].update(data, count);
    });
    if (sums.digests && startDigests(*sums.digests, sizes.size(), state, sums.digestProblem)) {
        for (auto* list : {&state.md5s, &state.sha1s}) {
            state.feeds.push_back([list](size_t part, const uint8_t* data, size_t count) {
                (*list)[part]->update(data, count);
            });
        }
    }
    for (uint64_t s : sizes) {
        sums.parts.emplace_back();
        sums.parts.back().bytes = s;
    }
    return true;
}

void finishSums(SumState& state, ImageSums& sums) {
    for (size_t p = 0; p < sums.parts.size(); ++p) {
        sums.parts[p].crc32 = state.crcs[p].value();
        if (!state.md5s.empty()) {
            sums.parts[p].md5 = state.md5s[p]->finish();
            sums.parts[p].sha1 = state.sha1s[p]->finish();
        }
    }
}

struct Slot {
    std::vector<uint8_t> bytes;
    uint64_t piece = kNoPiece;  // the piece it holds, once read
    size_t count = 0;
    size_t pending = 0;  // the piece's users still to come; 0: free
};

// What the threads of one scan share.
class SharedScan {
public:
    SharedScan(File& image, uint64_t size, ScanResult& result, SumState& sums)
        : image_(image), size_(size), result_(result), sums_(sums),
          pieces_((size + kPieceBytes - 1) / kPieceBytes),
          users_(sums.feeds.size() + kUnitsPerPiece) {}

    uint64_t pieces() const { return pieces_; }
    size_t slotCount(bool sequential) const { return sequential ? 1 : kSlots; }
    void makeSlots(size_t count) {
        slots_.resize(count);
        for (Slot& s : slots_) s.bytes.resize(static_cast<size_t>(std::min(kPieceBytes, size_)));
    }

    // Task 0: reads the pieces in order; with `sequential`, also does
    // everything else with each piece. Progress is reported from here.
    void readPieces(bool sequential, const std::function<void(uint64_t)>& progress);
    // Task 1..n: one checksum over every piece.
    void sumPieces(size_t feed);
    // The other tasks: the sector checks, a unit at a time.
    void checkSectors();
    // Once the threads are started: with fewer than asked for, the calling
    // thread does all the work alone.
    void goSequential();

    bool failed() const { return failed_; }
    const std::string& failure() const { return failure_; }

private:
    bool takeSlotFor(uint64_t piece);
    bool waitFor(uint64_t piece, Slot*& slot);
    void release(Slot& slot);
    void fail(const std::string& why);
    void checkUnit(const Slot& slot, uint64_t unit, ScanCounts& counts);
    void addCounts(const ScanCounts& counts);

    File& image_;
    const uint64_t size_;
    ScanResult& result_;
    SumState& sums_;
    const uint64_t pieces_;
    const size_t users_;
    std::vector<Slot> slots_;
    std::mutex lock_;
    std::condition_variable pieceRead_;  // the users wait for it
    std::condition_variable slotFreed_;  // the reader waits for it
    uint64_t nextUnit_ = 0;
    std::atomic<uint64_t> retired_{0};  // bytes every user is done with
    bool failed_ = false;
    bool sequential_ = false;
    std::string failure_;
};

void SharedScan::goSequential() {
    std::lock_guard<std::mutex> hold(lock_);
    sequential_ = true;
    pieceRead_.notify_all();
}

void SharedScan::fail(const std::string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!failed_) failure_ = why;
    failed_ = true;
    pieceRead_.notify_all();
    slotFreed_.notify_all();
}

// Waits until the slot that `piece` goes into is free; false after a failure.
bool SharedScan::takeSlotFor(uint64_t piece) {
    Slot& slot = slots_[piece % slots_.size()];
    std::unique_lock<std::mutex> hold(lock_);
    slotFreed_.wait(hold, [&] { return slot.pending == 0 || failed_; });
    return !failed_;
}

// Waits until `piece` has been read; false after a failure, or when the
// calling thread does all the work alone.
bool SharedScan::waitFor(uint64_t piece, Slot*& slot) {
    slot = &slots_[piece % slots_.size()];
    std::unique_lock<std::mutex> hold(lock_);
    pieceRead_.wait(hold, [&] { return slot->piece == piece || failed_ || sequential_; });
    return !failed_ && !sequential_;
}

void SharedScan::release(Slot& slot) {
    std::lock_guard<std::mutex> hold(lock_);
    if (--slot.pending > 0) return;
    retired_ += slot.count;
    slotFreed_.notify_one();
}

void SharedScan::checkUnit(const Slot& slot, uint64_t unit, ScanCounts& counts) {
    const uint64_t first = slot.piece * kPieceSectors + unit * kUnitSectors;
    const uint64_t whole = result_.sectors;
    if (first >= whole) return;
    const uint64_t count = std::min(kUnitSectors, whole - first);
    countSectors(slot.bytes.data() + unit * kUnitSectors * kSectorSize, first, count, counts);
}

void SharedScan::addCounts(const ScanCounts& counts) {
    std::lock_guard<std::mutex> hold(lock_);
    for (int k = 0; k < 4; ++k) result_.kinds[k] += counts.kinds[k];
    result_.stale += counts.stale;
    result_.firstStale.insert(result_.firstStale.end(), counts.listed.begin(), counts.listed.end());
}

void SharedScan::readPieces(bool sequential, const std::function<void(uint64_t)>& progress) {
    ScanCounts counts;
    std::string why;
    for (uint64_t p = 0; p < pieces_; ++p) {
        Slot& slot = slots_[p % slots_.size()];
        if (!sequential && !takeSlotFor(p)) return;
        const uint64_t offset = p * kPieceBytes;
        const size_t want = static_cast<size_t>(std::min(kPieceBytes, size_ - offset));
        size_t got = 0;
        if (!readFully(image_, offset, slot.bytes.data(), want, got, why))
            return fail(why);
        if (got != want) return fail("the image shrank while it was read");
        {
            std::lock_guard<std::mutex> hold(lock_);
            slot.piece = p;
            slot.count = got;
            slot.pending = sequential ? 0 : users_;
            if (sequential) retired_ += got;
            pieceRead_.notify_all();
        }
        if (sequential) {
            for (const SumFeed& feed : sums_.feeds) feedParts(sums_, feed, offset, slot.bytes.data(), got);
            for (uint64_t u = 0; u < kUnitsPerPiece; ++u) checkUnit(slot, u, counts);
        }
        if (progress) progress(retired_);
    }
    if (sequential) addCounts(counts);
}

void SharedScan::sumPieces(size_t feed) {
    for (uint64_t p = 0; p < pieces_; ++p) {
        Slot* slot = nullptr;
        if (!waitFor(p, slot)) return;
        feedParts(sums_, sums_.feeds[feed], p * kPieceBytes, slot->bytes.data(), slot->count);
        release(*slot);
    }
}

void SharedScan::checkSectors() {
    ScanCounts counts;
    for (;;) {
        uint64_t unit;
        {
            std::lock_guard<std::mutex> hold(lock_);
            unit = nextUnit_++;
        }
        if (unit >= pieces_ * kUnitsPerPiece) break;
        Slot* slot = nullptr;
        if (!waitFor(unit / kUnitsPerPiece, slot)) return;
        checkUnit(*slot, unit % kUnitsPerPiece, counts);
        release(*slot);
    }
    addCounts(counts);
}

// How many threads check sectors besides the reader and the checksums. By
// default: with MD5 and SHA-1, which set the pace, three (one core checks
// sectors about twice as fast as MD5 hashes them, and more threads would only
// take cores from other programs); else the cores that are left.
size_t checkerCount(unsigned threads, size_t feeds, uint64_t pieces) {
    uint64_t n = threads;
    if (n == 0) {
        const uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
        n = feeds > 1 ? 3 : cores > feeds + 2 ? cores - feeds - 1 : 1;
    }
    return static_cast<size_t>(
        std::min<uint64_t>({n, 64, std::max<uint64_t>(pieces * kUnitsPerPiece, 1)}));
}

}  // namespace

bool scanImage(File& image, unsigned threads, ScanResult& result, Error& error,
               const std::function<void(uint64_t)>& progress, ImageSums* sums) {
    result = ScanResult{};
    error = Error{};
    std::string detail;
    uint64_t size = 0;
    if (!image.size(size, detail)) return readFailed(error, ErrorKind::ImageRead, detail);
    result.sectors = size / kSectorSize;
    result.tailBytes = size % kSectorSize;
    SumState state;
    if (sums && !prepareSums(*sums, size, state, detail))
        return fail(error, ErrorKind::ImageRead, Fault::None, detail);

    SharedScan scan(image, size, result, state);
    bool sequential = threads == 1;
    scan.makeSlots(scan.slotCount(sequential));
    const size_t feeds = state.feeds.size();
    const size_t tasks = sequential ? 1 : 1 + feeds + checkerCount(threads, feeds, scan.pieces());
    runTasks(
        tasks,
        [&](size_t task) {
            if (task == 0) return scan.readPieces(sequential, progress);
            if (task <= feeds) return scan.sumPieces(task - 1);
            scan.checkSectors();
        },
        [&](size_t others) {
            if (others + 1 >= tasks) return;
            // Too few threads to keep the pieces moving: the calling thread
            // reads, sums and checks alone, in one slot.
            sequential = true;
            scan.goSequential();
        });
    if (scan.failed()) return readFailed(error, ErrorKind::ImageRead, scan.failure());
    if (sums) finishSums(state, *sums);
    std::sort(result.firstStale.begin(), result.firstStale.end());
    if (result.firstStale.size() > kScanListed) result.firstStale.resize(kScanListed);
    return true;
}

}  // namespace ppf
