// The system's own text for a Windows error code.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

namespace winbase {

// FormatMessageW's text for `code` in the first of `languages` that has one
// (0 lets the system choose), without its trailing line break, blanks and
// full stop when `trimStop` is set; empty when no language has a text.
std::wstring systemMessage(DWORD code, std::initializer_list<WORD> languages = {0},
                           bool trimStop = false);

}  // namespace winbase
