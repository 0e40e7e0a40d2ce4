/*
 * Converts between code page 437 bytes, UTF-8 and UTF-16, keeping no state between calls. One
 * table serves both directions: display text looks bytes up in it and encodes the result as UTF-8,
 * while cp437FromUtf8 decodes with utf8ToUtf16 and searches the table for each unit outside
 * printable ASCII. Malformed UTF-8 decodes to U+FFFD, which the table lacks, so the failed search
 * rejects it.
 */
#include "ppf/text.h"

#include <cstdio>

namespace ppf {

namespace {

// Indexed by byte minus 0x80, so the order of the entries is the mapping itself: entry 30, U+20A7,
// belongs to byte 0x9E.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Expects c to be at most 0x10FFFF. Surrogates are not refused but take the three-byte branch,
// which utf16ToUtf8 relies on. U+20A7, for instance, gives E2 82 A7.
void appendCodePoint(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

void appendCp437(std::string& out, uint8_t byte) {
    if (byte < 0x80) {
        out += static_cast<char>(byte);
    } else {
        appendCodePoint(out, kCp437High[byte - 0x80]);
    }
}

std::string descriptionText(const uint8_t* bytes, size_t count) {
    // The scan stops at count when there is no NUL, so the field need not be terminated. A field
    // of blanks trims down to end 0 and gives an empty string.
    size_t end = 0;
    while (end < count && bytes[end] != 0) ++end;
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] < 0x20)) --end;
    size_t begin = 0;
    while (begin < end && bytes[begin] == ' ') ++begin;
    std::string out;
    for (size_t i = begin; i < end; ++i) {
        const uint8_t b = bytes[i];
        if (b < 0x20 || b == 0x7F) {
            out += ' ';
        } else {
            appendCp437(out, b);
        }
    }
    return out;
}

std::string dizText(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        const auto b = static_cast<uint8_t>(raw[i]);
        if (b == '\r') {
            out += '\n';
            // Skips the LF of a CR LF pair, which would otherwise give a second line break.
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else if (b == '\n' || b == '\t') {
            out += static_cast<char>(b);
        } else if (b == 0x1A) {
            // DOS end-of-file mark
        } else if (b < 0x20 || b == 0x7F) {
            out += '.';
        } else {
            appendCp437(out, b);
        }
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    return out;
}

bool cp437FromUtf8(const std::string& text, std::string& bytes, size_t& bad) {
    bytes.clear();
    const std::u16string wide = utf8ToUtf16(text);
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        // Each unit accepted so far added exactly one byte, so the size is also the index of the
        // current one.
        bad = bytes.size();
        if (c >= 0x20 && c < 0x7F) {
            bytes += static_cast<char>(c);
            continue;
        }
        // U+FFFD stands for bytes that are not UTF-8; it is not in the code
        // page, and neither is a surrogate.
        size_t k = 0;
        while (k < 128 && kCp437High[k] != c) ++k;
        if (k == 128) return false;
        bytes += static_cast<char>(0x80 + k);
    }
    return true;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string dec(uint64_t value) { return std::to_string(value); }

std::string plural(uint64_t n, const char* word) {
    return dec(n) + " " + word + (n == 1 ? "" : "s");
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // Only a high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = U+1F600. Any other surrogate goes on unchanged.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendCodePoint(out, c);
    }
    return out;
}

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        // What a bad lead byte or a missing continuation byte leaves in force: one U+FFFD, with
        // decoding resumed at the very next byte.
        uint32_t c = 0xFFFD;
        size_t n = 1;
        auto cont = [&](size_t k) {
            return i + k < text.size() && (static_cast<uint8_t>(text[i + k]) & 0xC0) == 0x80;
        };
        // Does no bounds check, so it may be called only for a k that cont has accepted.
        auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(text[i + k]) & 0x3F); };
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0 && cont(1)) {
            c = ((b & 0x1Fu) << 6) | at(1);
            n = 2;
            // Refuses overlong forms: C1 81 would decode to 0x41, but becomes one U+FFFD for both
            // bytes.
            if (c < 0x80) c = 0xFFFD;
        } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            c = ((b & 0x0Fu) << 12) | (at(1) << 6) | at(2);
            n = 3;
            // Surrogate values pass here on purpose, so that an unpaired one written by
            // utf16ToUtf8 comes back unchanged.
            if (c < 0x800) c = 0xFFFD;
        } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            c = ((b & 0x07u) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
            n = 4;
            if (c < 0x10000 || c > 0x10FFFF) c = 0xFFFD;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

}  // namespace ppf
