/*
 * Escapes text byte by byte, compared as unsigned so that bytes from 0x80 up pass through
 * unchanged; a newline becomes \x0A.
 */
#include "ppf/printable.h"

#include <cstdint>

namespace ppf {

std::string printable(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace ppf
