/*
 * Splits semicolon-separated lists, and uses the same splitter on PATHEXT to build a command's
 * candidate file names.
 */
#include "system/command_search.h"

namespace qm {

namespace {

bool blank(const std::wstring& text) {
    return text.find_first_not_of(L" \t") == std::wstring::npos;
}

}  // namespace

std::vector<std::wstring> splitSearchPath(const std::wstring& path) {
    std::vector<std::wstring> folders;
    std::wstring entry;
    bool quoted = false;
    auto finish = [&] {
        if (!blank(entry)) folders.push_back(entry);
        entry.clear();
    };
    for (wchar_t c : path) {
        if (c == L'"') {
            // An unclosed quote makes every later semicolon part of the entry.
            quoted = !quoted;
        } else if (c == L';' && !quoted) {
            finish();
        } else {
            entry += c;
        }
    }
    // The last entry has no semicolon after it to end it.
    finish();
    return folders;
}

std::vector<std::wstring> commandFileNames(const std::wstring& name, const std::wstring& pathext) {
    std::vector<std::wstring> names{name};
    // Extensions carry their own dot: "foo" with ".COM;.EXE" gives foo, foo.COM, foo.EXE.
    for (const std::wstring& extension : splitSearchPath(pathext)) names.push_back(name + extension);
    return names;
}

}  // namespace qm
