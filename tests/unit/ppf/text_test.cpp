// Showing DOS text and carrying Windows names through UTF-8.
#include <gtest/gtest.h>

#include "ppf/text.h"

namespace {

struct TextCase {
    const char* name;
    std::string raw;
    std::string shown;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in TextCase's namespace;
// failures then show the case name instead of raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class Description : public ::testing::TestWithParam<TextCase> {};
class Diz : public ::testing::TestWithParam<TextCase> {};

}  // namespace

TEST_P(Description, IsCleanedForDisplay) {
    const std::string& raw = GetParam().raw;
    EXPECT_EQ(ppf::descriptionText(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()),
              GetParam().shown);
}

// The explicit length 10 carries the bytes past the NUL into the string; a plain literal would
// stop at "Hi". "\x01" "c" is split because a hex escape would swallow the c. Bytes above 0x7F are
// read as DOS letters: 0x81 becomes U+00FC, two bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, Description,
    ::testing::Values(TextCase{"space_padded", "Hello world        ", "Hello world"},
                      TextCase{"nul_ends_it", std::string("Hi\0garbage", 10), "Hi"},
                      TextCase{"leading_blanks", "   Fix", "Fix"},
                      TextCase{"control_bytes", "a\tb\x01" "c", "a b c"},
                      TextCase{"dos_letters", "Men\x81 f\x81r \x84", "Men\xC3\xBC f\xC3\xBCr \xC3\xA4"},
                      TextCase{"blank", "     ", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(Diz, IsCleanedForDisplay) {
    EXPECT_EQ(ppf::dizText(GetParam().raw), GetParam().shown);
}

// CR LF counts as one line end, as does a lone CR. Unlike in Description, a tab stays and a
// control byte becomes a dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, Diz,
    ::testing::Values(TextCase{"line_ends", "a\r\nb\rc\nd", "a\nb\nc\nd"},
                      TextCase{"dos_eof_and_trailing_lines", "text\r\n\r\n\x1A", "text"},
                      TextCase{"tab_kept_controls_dotted", "a\tb\x07" "c", "a\tb.c"},
                      TextCase{"box_drawing", "\xC9\xCD\xBB\xB0", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xE2\x96\x91"}),
    [](const auto& info) { return std::string(info.param.name); });

// U+1F600 is a surrogate pair in UTF-16 and must become one four-byte sequence, not two of three
// bytes.
TEST(Utf16, NamesRoundTrip) {
    const std::u16string name = u"Spiel \u00E4\u20AC \U0001F600.bin";
    const std::string utf8 = ppf::utf16ToUtf8(name);
    EXPECT_EQ(utf8, "Spiel \xC3\xA4\xE2\x82\xAC \xF0\x9F\x98\x80.bin");
    EXPECT_EQ(ppf::utf8ToUtf16(utf8), name);

    // Windows allows unpaired surrogates in names; they must survive.
    const std::u16string odd = {u'a', char16_t(0xD800), u'b', char16_t(0xDC01)};
    EXPECT_EQ(ppf::utf8ToUtf16(ppf::utf16ToUtf8(odd)), odd);
}

TEST(Utf16, BrokenUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(ppf::utf8ToUtf16("a\xFF" "b\xC3"), (std::u16string{u'a', 0xFFFD, u'b', 0xFFFD}));
    // Decoded naively, C0 AF would give 0x2F, a slash; the pair yields a single U+FFFD.
    EXPECT_EQ(ppf::utf8ToUtf16("\xC0\xAF"), (std::u16string{0xFFFD}));  // overlong
}
