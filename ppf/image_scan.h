// The scan of a whole image as raw CD sectors: how many sectors of each kind
// it holds and which data sectors have codes that do not match; and, during
// the same read, the image's checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ppf/checksums.h"
#include "ppf/error.h"
#include "ppf/ppf_file.h"
#include "ppf/sector.h"

namespace ppf {

struct ScanResult {
    uint64_t sectors = 0;    // whole sectors
    uint64_t kinds[4] = {};  // per cd::Kind
    uint64_t tailBytes = 0;  // bytes after the last whole sector
    uint64_t stale = 0;      // data sectors whose codes do not match
    std::vector<uint64_t> firstStale;  // the lowest stale sector numbers, at most kScanListed
    uint64_t dataSectors() const { return kinds[1] + kinds[2] + kinds[3]; }
};
constexpr size_t kScanListed = 20;

// The checksums a scan computes as it reads: for each of the image's
// consecutive parts (the files of a CUE sheet in order, or the one file) its
// size, its CRC-32 and, with a Digests provider, its MD5 and SHA-1.
struct ImageSums {
    std::vector<uint64_t> partSizes;  // in: they add up to the image's size; empty: one part
    Digests* digests = nullptr;       // in: null gives CRC-32 only
    std::vector<FileSums> parts;      // out: one per part
    std::string digestProblem;        // out: why MD5 and SHA-1 are missing although asked for
};

// Reads the image once, in order, and checks every sector of it; with
// `sums`, computes them from the same read. The reading, each checksum and
// the sector checks run on threads of their own: `threads` is how many the
// sector checks may use (0: as many as the machine has cores); 1 does all of
// it on the calling thread. `progress` (may be null) is called now and then
// from the calling thread with the bytes done so far. Memory stays below
// 8 MiB whatever the image's size.
bool scanImage(File& image, unsigned threads, ScanResult& result, Error& error,
               const std::function<void(uint64_t)>& progress = nullptr,
               ImageSums* sums = nullptr);

}  // namespace ppf
