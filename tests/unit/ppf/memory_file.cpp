/*
 * Keeps a file's contents in a byte vector and serves reads, writes and the size from it, with
 * failures a test can order. A read at or past the end succeeds with no bytes, while a write there
 * grows the vector. A write stopped by the failure count or the size limit still stores the bytes
 * allowed, then returns false.
 */
#include "memory_file.h"

#include <algorithm>
#include <cstring>

namespace ppf {

bool MemoryFile::readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                        std::string& error) {
    if (failReads_) {
        error = "simulated read error";
        return false;
    }
    ++reads_;
    got = 0;
    if (offset >= bytes_.size()) return true;
    got = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size() - offset));
    std::memcpy(buffer, bytes_.data() + offset, got);
    return true;
}

bool MemoryFile::writeAt(uint64_t offset, const void* buffer, size_t count,
                         std::string& error) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t allowed = count;
    bool fail = false;
    // Failed writes do not raise writes_, so once this limit is reached every later write fails
    // too.
    if (writes_ >= failAfter_) {
        allowed = std::min(count, partialBytes_);
        fail = true;
        error = "simulated write failure";
    }
    // Subtracting from limit_ avoids the overflow that offset + allowed could have.
    if (offset > limit_ || allowed > limit_ - offset) {
        allowed = offset > limit_ ? 0 : static_cast<size_t>(limit_ - offset);
        fail = true;
        error = "no space left on the device";
    }
    if (allowed > 0) {
        // A write beyond the end fills the gap with zeros.
        if (offset + allowed > bytes_.size()) bytes_.resize(offset + allowed, 0);
        std::memcpy(bytes_.data() + offset, in, allowed);
    }
    if (fail) return false;
    ++writes_;
    return true;
}

bool MemoryFile::size(uint64_t& bytes, std::string&) {
    bytes = bytes_.size();
    return true;
}

}  // namespace ppf
