/*
 * Keeps written bytes in memory as separate pieces sorted by offset and leaves the image itself
 * unwritten. A write first cuts away whatever older pieces it covers, so the latest bytes win and
 * no two pieces overlap. Reads, the size and the final comparison all rely on that: a read copies
 * the image's bytes, then lays the pieces over them, and the last piece alone tells how far the
 * writes reach.
 */
#include "applyppf/image_overlay.h"

#include <algorithm>
#include <cstring>

namespace applyppf {

bool ImageOverlay::readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                          std::string& error) {
    uint64_t total = 0;
    if (!size(total, error)) return false;
    got = offset >= total ? 0 : static_cast<size_t>(std::min<uint64_t>(count, total - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    size_t fromImage = 0;
    if (got && !ppf::readFully(image_, offset, out, got, fromImage, error)) return false;
    // Past the image's end, where an earlier patch grows it: zeros, as growing leaves.
    std::memset(out + fromImage, 0, got - fromImage);
    const uint64_t end = offset + got;
    // The piece before the first one past offset may still reach into the range, so the walk
    // starts one back.
    auto it = pieces_.upper_bound(offset);
    if (it != pieces_.begin()) --it;
    for (; it != pieces_.end() && it->first < end; ++it) {
        const uint64_t from = std::max(offset, it->first);
        const uint64_t to = std::min(end, it->first + it->second.size());
        if (from < to) std::memcpy(out + (from - offset), it->second.data() + (from - it->first), to - from);
    }
    return true;
}

bool ImageOverlay::writeAt(uint64_t offset, const void* buffer, size_t count, std::string&) {
    // An empty piece would hold its offset's key without ever being erased, and a later emplace at
    // that offset would then insert nothing.
    if (count == 0) return true;
    const uint64_t end = offset + count;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> kept;
    auto it = pieces_.upper_bound(offset);
    if (it != pieces_.begin()) --it;
    while (it != pieces_.end() && it->first < end) {
        const uint64_t pieceEnd = it->first + it->second.size();
        if (pieceEnd <= offset) {
            ++it;
            continue;
        }
        // What the new bytes leave of a piece they cover in part: its head, its tail.
        if (it->first < offset)
            kept.emplace_back(it->first, std::vector<uint8_t>(it->second.begin(),
                                                              it->second.begin() + (offset - it->first)));
        if (pieceEnd > end)
            kept.emplace_back(end, std::vector<uint8_t>(it->second.begin() + (end - it->first),
                                                        it->second.end()));
        it = pieces_.erase(it);
    }
    // With bytes 100 to 109 held, writing 3 bytes at 104 puts back 100 to 103 and 107 to 109. The
    // old piece must be erased first, since emplace never replaces an existing key.
    for (auto& piece : kept) pieces_.emplace(piece.first, std::move(piece.second));
    const auto* in = static_cast<const uint8_t*>(buffer);
    pieces_.emplace(offset, std::vector<uint8_t>(in, in + count));
    return true;
}

bool ImageOverlay::size(uint64_t& bytes, std::string& error) {
    if (!image_.size(bytes, error)) return false;
    if (!pieces_.empty()) {
        const auto& last = *pieces_.rbegin();
        bytes = std::max<uint64_t>(bytes, last.first + last.second.size());
    }
    return true;
}

bool ImageOverlay::imageHoldsWrites(bool& holds, uint64_t& difference, std::string& error) {
    holds = true;
    std::vector<uint8_t> held;
    for (const auto& [offset, bytes] : pieces_) {
        held.assign(bytes.size(), 0);
        size_t got = 0;
        if (!ppf::readFully(image_, offset, held.data(), held.size(), got, error)) return false;
        for (size_t i = 0; i < bytes.size(); ++i) {
            // A byte past the image's end counts as different even if it is zero, so an image
            // still to be grown does not pass as holding the writes.
            if (i < got && held[i] == bytes[i]) continue;
            holds = false;
            // Set only when holds is false; the return value tells only whether reading succeeded.
            difference = offset + i;
            return true;
        }
    }
    return true;
}

}  // namespace applyppf
