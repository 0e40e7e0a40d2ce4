// A ppf::File held in memory, for the unit tests and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ppf/ppf_file.h"

namespace ppf {

// A file held in memory. `limit` caps its size: a write that would grow it past
// the limit fails (it stands for a full disk). failWriteAfter makes the n-th
// and later writes fail after writing `partialBytes` of that write, which the
// tests use to produce a failure part-way through patching.
class MemoryFile : public File {
public:
    MemoryFile() = default;
    explicit MemoryFile(std::vector<uint8_t> bytes, uint64_t limit = UINT64_MAX)
        : bytes_(std::move(bytes)), limit_(limit) {}

    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override;
    bool writeAt(uint64_t offset, const void* buffer, size_t count,
                 std::string& error) override;
    bool size(uint64_t& bytes, std::string& error) override;

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }
    // Number of successful writeAt calls so far.
    uint64_t writes() const { return writes_; }
    uint64_t reads() const { return reads_; }
    void failWriteAfter(uint64_t successfulWrites, size_t partialBytes = 0) {
        failAfter_ = successfulWrites;
        partialBytes_ = partialBytes;
    }
    void failReads(bool fail) { failReads_ = fail; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t limit_ = UINT64_MAX;
    uint64_t writes_ = 0;
    uint64_t reads_ = 0;
    uint64_t failAfter_ = UINT64_MAX;
    size_t partialBytes_ = 0;
    bool failReads_ = false;
};

}  // namespace ppf
