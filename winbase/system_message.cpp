/*
 * Asks the system for an error text in one language after another and returns the first that still
 * has characters after trimming.
 */
#include "winbase/system_message.h"

namespace winbase {

namespace {

std::wstring formatIn(DWORD code, WORD language) {
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast here and the
    // LocalFree below. IGNORE_INSERTS leaves marks such as %1 in place, as no arguments are
    // passed.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, language, reinterpret_cast<wchar_t*>(&buffer), 0,
                                   nullptr);
    std::wstring text;
    if (n > 0 && buffer) text.assign(buffer, n);
    if (buffer) LocalFree(buffer);
    return text;
}

void trimEnd(std::wstring& text, bool trimStop) {
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             (trimStop && text.back() == L'.')))
        text.pop_back();
}

}  // namespace

std::wstring systemMessage(DWORD code, std::initializer_list<WORD> languages, bool trimStop) {
    for (WORD language : languages) {
        std::wstring text = formatIn(code, language);
        trimEnd(text, trimStop);
        if (!text.empty()) return text;
    }
    return {};
}

}  // namespace winbase
