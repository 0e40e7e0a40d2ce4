// Copying a file by reading and writing it: what the platform layers fall
// back to, and all the in-memory files of the tests have.
#include <algorithm>
#include <vector>

#include "ppfcli/file_copy.h"
#include "ppfcli/tool_platform.h"

namespace ppfcli {

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kBlock = 4096;

bool allZero(const uint8_t* bytes, size_t count) {
    return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0; });
}

}  // namespace

bool writeLeavingOutZeros(ppf::File& to, uint64_t offset, const uint8_t* bytes, size_t count,
                          std::string& error) {
    size_t start = 0;
    while (start < count) {
        const size_t length = std::min(kBlock, count - start);
        if (allZero(bytes + start, length)) {
            start += length;
            continue;
        }
        // A run of blocks with data goes in one write.
        size_t end = start + length;
        while (end < count && !allZero(bytes + end, std::min(kBlock, count - end)))
            end += std::min(kBlock, count - end);
        if (!to.writeAt(offset + start, bytes + start, end - start, error)) return false;
        start = end;
    }
    return true;
}

bool ToolPlatform::copyContents(ppf::File& from, ppf::File& to, std::string& error) {
    uint64_t size = 0;
    if (!from.size(size, error)) return false;
    std::vector<uint8_t> buffer(kChunk);
    uint64_t at = 0;
    while (at < size) {
        at = std::min(from.nextDataAt(at), size);  // past a hole
        if (at >= size) break;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size - at));
        size_t got = 0;
        if (!ppf::readFully(from, at, buffer.data(), want, got, error)) return false;
        if (got < want) {
            error = "the file became shorter while it was copied";
            return false;
        }
        if (!writeLeavingOutZeros(to, at, buffer.data(), got, error)) return false;
        at += got;
    }
    return resize(to, size, error);
}

}  // namespace ppfcli
