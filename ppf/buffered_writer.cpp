/*
 * Gathers small writes in a fixed buffer and passes them to the file in order. Nothing flushes on
 * destruction, so the last bytes reach the file only through a closing flush.
 */
#include "ppf/buffered_writer.h"

#include <algorithm>
#include <cstring>

namespace ppf {

bool BufferedWriter::put(const void* data, size_t count) {
    const auto* in = static_cast<const uint8_t*>(data);
    while (count > 0 && !failed_) {
        if (length_ == buffer_.size()) flush();
        const size_t n = std::min(count, buffer_.size() - length_);
        std::memcpy(buffer_.data() + length_, in, n);
        length_ += n;
        in += n;
        count -= n;
    }
    return !failed_;
}

bool BufferedWriter::flush() {
    if (failed_ || length_ == 0) return !failed_;
    if (!file_.writeAt(at_, buffer_.data(), length_, failure_)) {
        // at_ stays put, so failedAt gives this write's offset.
        failed_ = true;
        failedCount_ = length_;
        return false;
    }
    at_ += length_;
    length_ = 0;
    return true;
}

}  // namespace ppf
