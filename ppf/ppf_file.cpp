/*
 * Builds names for files placed beside another, within the entry length limit, and turns a File's
 * possibly short reads into complete ones.
 */
#include "ppf/ppf_file.h"

namespace ppf {

namespace {

uint64_t nameHash(const std::string& text) {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
    for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

}  // namespace

std::string nameBeside(const std::string& path, const std::string& suffix) {
    const size_t slash = path.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string last = path.substr(start);
    if (last.size() + suffix.size() <= kMaxEntryName) return path + suffix;
    static const char kHex[] = "0123456789abcdef";
    std::string tag = "~";
    const uint64_t h = nameHash(last);
    // Leading zeros stay, so the tag is always 17 bytes.
    for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(h >> shift) & 0xF];
    // A 5-byte suffix leaves 255 - 5 - 17 = 233 bytes. last[keep] is the first byte dropped; while
    // it continues a UTF-8 character, the cut moves back.
    size_t keep = kMaxEntryName - suffix.size() - tag.size();
    while (keep > 0 && (static_cast<unsigned char>(last[keep]) & 0xC0) == 0x80) --keep;
    return path.substr(0, start) + last.substr(0, keep) + tag + suffix;
}

bool readFully(File& file, uint64_t offset, void* buffer, size_t count, size_t& got,
               std::string& error) {
    got = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (got < count) {
        size_t n = 0;
        if (!file.readAt(offset + got, out + got, count - got, n, error)) return false;
        // End of file still returns true, so callers must compare got with count.
        if (n == 0) break;
        got += n;
    }
    return true;
}

}  // namespace ppf
