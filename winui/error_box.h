// The program's message boxes, captioned with its title.
#pragma once

#include <windows.h>

namespace qm {

inline constexpr const wchar_t* kAppTitle = L"Quillmend";

// The system's own text for `code` (German where the system has it, else US
// English), or "Error <code>" when it has none.
void showSystemError(HWND owner, DWORD code);
void showMessage(HWND owner, const wchar_t* text, UINT icon);

}  // namespace qm
