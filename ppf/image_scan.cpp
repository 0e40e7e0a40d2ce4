#include "ppf/image_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ppf/thread_pool.h"

namespace ppf {

namespace {

using cd::Kind;
using cd::kSectorSize;

// Sectors a thread takes at a time.
constexpr uint64_t kChunkSectors = 256;

// What the threads of one scan share.
struct SharedScan {
    SharedScan(File& file, ScanResult& into, uint64_t chunkCount)
        : image(file), result(into), chunks(chunkCount) {}
    File& image;
    ScanResult& result;
    const uint64_t chunks;
    std::mutex readLock;  // one read at a time: File implementations need not be thread-safe
    std::mutex resultLock;
    std::condition_variable finished;
    std::atomic<uint64_t> nextChunk{0};
    std::atomic<uint64_t> doneBytes{0};
    std::atomic<bool> failed{false};
    std::string failure;
};

// What one thread has counted.
struct ScanCounts {
    uint64_t kinds[4] = {};
    uint64_t stale = 0;
    std::vector<uint64_t> listed;
};

bool readChunk(SharedScan& scan, uint64_t first, uint64_t count, std::vector<uint8_t>& buffer,
               size_t& got, std::string& why) {
    const size_t bytes = static_cast<size_t>(count * kSectorSize);
    if (scan.image.concurrentReads())
        return readFully(scan.image, first * kSectorSize, buffer.data(), bytes, got, why);
    std::lock_guard<std::mutex> lock(scan.readLock);
    return readFully(scan.image, first * kSectorSize, buffer.data(), bytes, got, why);
}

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

// One thread's share: chunks taken in turn until none are left, then its
// counts added to the result.
void scanChunks(SharedScan& scan) {
    std::vector<uint8_t> buffer(kChunkSectors * kSectorSize);
    ScanCounts counts;
    std::string why;
    for (;;) {
        const uint64_t c = scan.nextChunk.fetch_add(1);
        if (c >= scan.chunks || scan.failed) break;
        const uint64_t first = c * kChunkSectors;
        const uint64_t count = std::min(kChunkSectors, scan.result.sectors - first);
        size_t got = 0;
        const bool ok = readChunk(scan, first, count, buffer, got, why);
        if (!ok || got != count * kSectorSize) {
            std::lock_guard<std::mutex> lock(scan.resultLock);
            if (!scan.failed.exchange(true)) scan.failure = ok ? "the image shrank while it was read" : why;
            break;
        }
        countSectors(buffer.data(), first, count, counts);
        scan.doneBytes += count * kSectorSize;
    }
    std::lock_guard<std::mutex> lock(scan.resultLock);
    for (int k = 0; k < 4; ++k) scan.result.kinds[k] += counts.kinds[k];
    scan.result.stale += counts.stale;
    scan.result.firstStale.insert(scan.result.firstStale.end(), counts.listed.begin(), counts.listed.end());
    scan.finished.notify_all();
}

// The calling thread reports progress while the others work.
void reportProgress(SharedScan& scan, const std::function<void(uint64_t)>& progress) {
    std::unique_lock<std::mutex> lock(scan.resultLock);
    while (scan.nextChunk < scan.chunks && !scan.failed) {
        scan.finished.wait_for(lock, std::chrono::milliseconds(100));
        lock.unlock();
        progress(scan.doneBytes);
        lock.lock();
    }
}

}  // namespace

bool scanImage(File& image, unsigned threads, ScanResult& result, Error& error,
               const std::function<void(uint64_t)>& progress) {
    result = ScanResult{};
    error = Error{};
    std::string detail;
    uint64_t size = 0;
    if (!image.size(size, detail)) return readFailed(error, ErrorKind::ImageRead, detail);
    result.sectors = size / kSectorSize;
    result.tailBytes = size % kSectorSize;

    const uint64_t chunks = (result.sectors + kChunkSectors - 1) / kChunkSectors;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<uint64_t>({threads, 64, std::max<uint64_t>(chunks, 1)}));

    SharedScan scan(image, result, chunks);
    // With other threads at work the calling thread reports progress, then
    // takes its share of what is left.
    runTasks(threads, [&](size_t) { scanChunks(scan); }, [&](size_t others) {
        if (progress && others > 0) reportProgress(scan, progress);
    });
    if (scan.failed) return readFailed(error, ErrorKind::ImageRead, scan.failure);
    std::sort(result.firstStale.begin(), result.firstStale.end());
    if (result.firstStale.size() > kScanListed) result.firstStale.resize(kScanListed);
    return true;
}

}  // namespace ppf
