// Sequential writes into a file through a bounded buffer, from offset 0 on:
// the patch maker writes the patch through it, the journal its file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ppf/ppf_file.h"

namespace ppf {

class BufferedWriter {
public:
    BufferedWriter(File& file, size_t capacity) : file_(file), buffer_(capacity) {}

    // Buffers the bytes, writing the buffer out whenever it is full; false
    // once a write has failed (later calls then do nothing).
    bool put(const void* data, size_t count);
    // Writes out what is buffered.
    bool flush();
    // Bytes put so far.
    uint64_t written() const { return at_ + length_; }
    bool failed() const { return failed_; }
    // The failed write, for a message: its size, its offset, the file's reason.
    size_t failedCount() const { return failedCount_; }
    uint64_t failedAt() const { return at_; }
    const std::string& failure() const { return failure_; }

private:
    File& file_;
    std::vector<uint8_t> buffer_;
    size_t length_ = 0;
    uint64_t at_ = 0;
    bool failed_ = false;
    size_t failedCount_ = 0;
    std::string failure_;
};

}  // namespace ppf
