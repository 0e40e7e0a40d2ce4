/*
 * Solves each prefix of the modified image from shorter ones: unchanged bytes may be skipped free,
 * changed ones need a record.
 */
#include "least_size.h"

#include <algorithm>

namespace ppftest {

uint64_t leastRecordBytes(const std::vector<uint8_t>& original, const std::vector<uint8_t>& modified,
                          unsigned perByte) {
    const size_t n = modified.size();
    std::vector<uint64_t> least(n + 1, UINT64_MAX);
    least[0] = 0;
    for (size_t p = 1; p <= n; ++p) {
        const bool changed = p - 1 >= original.size() || original[p - 1] != modified[p - 1];
        if (!changed) least[p] = least[p - 1];
        // With perByte 1, changes at 0 and 2 cost 12 in one record, 20 in two.
        for (size_t length = 1; length <= 255 && length <= p; ++length)
            least[p] = std::min(least[p], least[p - length] + 9 + perByte * length);
    }
    return least[n];
}

}  // namespace ppftest
