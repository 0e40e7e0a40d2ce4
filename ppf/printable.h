// Text from files (names in a CUE sheet, a disc's volume name) made safe to
// print in a one-line message.
#pragma once

#include <string>

namespace ppf {

// Control characters (below 0x20, and 0x7F) shown as \xNN, so that the text
// cannot move the cursor or end the line; everything else as it is.
std::string printable(const std::string& text);

}  // namespace ppf
