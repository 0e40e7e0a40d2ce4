// Wrapping the tools' messages to a console's width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ppfcli/messages.h"

namespace {

using ppfcli::LineWrapper;

std::string wrapOnce(const std::string& text, size_t width) {
    LineWrapper wrapper;
    return wrapper.wrap(text, width);
}

struct WrapCase {
    const char* name;
    const char* text;
    size_t width;
    const char* wrapped;
};

TEST(LineWrapper, BreaksAtWordsBeforeTheLastColumn) {
    const WrapCase cases[] = {
        {"fits", "short line\n", 20, "short line\n"},
        // 19 columns fit on a console 20 wide; the 20th would move the cursor on.
        {"exactly_one_short", "aaaa bbbb cccc dddd\n", 20, "aaaa bbbb cccc dddd\n"},
        {"one_too_many", "aaaa bbbb cccc ddddd\n", 20, "aaaa bbbb cccc\nddddd\n"},
        {"several_lines", "one two three four five six seven\n", 12,
         "one two\nthree four\nfive six\nseven\n"},
        {"indent_kept", "  -f  go on although the image fails\n", 20,
         "  -f  go on\n  although the\n  image fails\n"},
        {"long_word_split", "see C:\\a\\very\\long\\folder\\name.bin now\n", 12,
         "see\nC:\\a\\very\\l\nong\\folder\\\nname.bin\nnow\n"},
        {"utf8_counts_characters", "\xC3\xA4\xC3\xA4\xC3\xA4 \xC3\xB6\xC3\xB6\n", 8,
         "\xC3\xA4\xC3\xA4\xC3\xA4 \xC3\xB6\xC3\xB6\n"},
        {"blanks_collapse_at_a_break", "aaaa     bbbb\n", 8, "aaaa\nbbbb\n"},
        {"no_console", "one two three four five six seven\n", 0,
         "one two three four five six seven\n"},
    };
    for (const WrapCase& c : cases) EXPECT_EQ(wrapOnce(c.text, c.width), c.wrapped) << c.name;
}

TEST(LineWrapper, PiecesOfOneLineWrapAsOne) {
    LineWrapper wrapper;
    std::string screen = wrapper.wrap("Apply anyway? ", 16);
    screen += wrapper.wrap("(y/n) ", 16);
    screen += wrapper.wrap("y\n", 16);
    screen += wrapper.wrap("next line\n", 16);
    // A prompt's closing blank goes out at once, so that the cursor waits
    // after it; the next piece then finds the line full.
    EXPECT_EQ(screen, "Apply anyway? \n(y/n) y\nnext line\n");
}

TEST(LineWrapper, CarriageReturnsStartOverAndTheirBlanksStay) {
    LineWrapper wrapper;
    // The progress line is drawn over itself and cleared with blanks.
    std::string screen = wrapper.wrap("\rApplying: 5%", 40);
    screen += wrapper.wrap("\rApplying: 50%", 40);
    screen += wrapper.wrap("\r" + std::string(14, ' ') + "\r", 40);
    EXPECT_EQ(screen, "\rApplying: 5%\rApplying: 50%\r" + std::string(14, ' ') + "\r");
}

}  // namespace
