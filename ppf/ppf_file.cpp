#include "ppf/ppf_file.h"

namespace ppf {

bool readFully(File& file, uint64_t offset, void* buffer, size_t count, size_t& got,
               std::string& error) {
    got = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (got < count) {
        size_t n = 0;
        if (!file.readAt(offset + got, out + got, count - got, n, error)) return false;
        if (n == 0) break;
        got += n;
    }
    return true;
}

}  // namespace ppf
