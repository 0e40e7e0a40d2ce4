// Text conversions the program needs on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ppf {

// A patch's description and FILE_ID.DIZ are DOS text: bytes above 0x7F are
// shown as the DOS (code page 437) characters they stand for.
void appendCp437(std::string& out, uint8_t byte);

// The 50-byte description for display: up to the first NUL, trailing blanks
// removed, control bytes shown as blanks.
std::string descriptionText(const uint8_t* bytes, size_t count);

// FILE_ID.DIZ text for display: CR LF and lone CR become LF, a DOS end-of-file
// byte (0x1A) is dropped, other control bytes but TAB show as '.', trailing
// blank lines are removed.
std::string dizText(const std::string& raw);

// A PPF description from UTF-8 text: each character becomes its code page 437
// byte. Only printable characters (blank to '~', and the code page's upper
// half) are accepted; false, with `bad` the offending character's position
// (from 0), at a control character, at one outside the code page or at bytes
// that are not UTF-8.
bool cp437FromUtf8(const std::string& text, std::string& bytes, size_t& bad);

// Numbers for messages: 0x1F (hex), 31 (dec), "1 byte", "2 bytes" (plural).
std::string hex(uint64_t value);
std::string dec(uint64_t value);
std::string plural(uint64_t n, const char* word);

// UTF-16 (as Windows passes names) to UTF-8 and back. An unpaired surrogate is
// kept as its own three-byte sequence, so every Windows file name survives the
// round trip unchanged.
std::string utf16ToUtf8(const std::u16string& text);
std::u16string utf8ToUtf16(const std::string& text);

}  // namespace ppf
