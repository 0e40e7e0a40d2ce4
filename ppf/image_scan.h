// The scan of a whole image as raw CD sectors: how many sectors of each kind
// it holds and which data sectors have codes that do not match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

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

// Checks every sector of the image on up to `threads` threads (0: as many as
// the machine has). `progress` (may be null) is called now and then from the
// calling thread with the bytes done so far.
bool scanImage(File& image, unsigned threads, ScanResult& result, Error& error,
               const std::function<void(uint64_t)>& progress = nullptr);

}  // namespace ppf
