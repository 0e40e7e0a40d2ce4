#include "winui/error_box.h"

#include <string>

#include "winbase/system_message.h"

namespace qm {

void showSystemError(HWND owner, DWORD code) {
    // The wizard was made for German users first: the box speaks German
    // wherever the system carries German texts, US English elsewhere.
    std::wstring text = winbase::systemMessage(
        code, {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
               MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)});
    if (text.empty()) text = L"Error " + std::to_wstring(code);
    MessageBoxW(owner, text.c_str(), kAppTitle, MB_OK | MB_ICONERROR);
}

void showMessage(HWND owner, const wchar_t* text, UINT icon) {
    MessageBoxW(owner, text, kAppTitle, MB_OK | icon);
}

}  // namespace qm
