// How the command interpreter reads its search path: the pieces of the
// lookup that do not need the system, shared by the Windows side and the
// tests.
#pragma once

#include <string>
#include <vector>

namespace qm {

// The folders of a search path (PATH) in order, as the interpreter splits
// it: at ';', except within double quotes, which are dropped; blank entries
// are skipped.
std::vector<std::wstring> splitSearchPath(const std::wstring& path);

// The file names the interpreter tries in each folder for a command named
// `name`: the name itself, then the name with each extension of `pathext`
// (PATHEXT, ';'-separated) appended.
std::vector<std::wstring> commandFileNames(const std::wstring& name, const std::wstring& pathext);

}  // namespace qm
