// Which files the two lists offer, and in what order.
#pragma once

#include <string>
#include <vector>

#include "system/system.h"

namespace qm {

inline constexpr const wchar_t* kImagePattern = L"*.bin";
inline constexpr const wchar_t* kPatchPattern = L"*.ppf";

// Wildcard match of a whole name: '*' stands for any run of characters,
// '?' for exactly one; letter case is ignored.
bool matchesPattern(const std::wstring& name, const std::wstring& pattern,
                    const CaseRules& rules);

// The names of the ordinary files (not directories, hidden or system files)
// among `entries` that match `pattern`, sorted by name without regard to case.
std::vector<std::wstring> listedFiles(const std::vector<DirEntry>& entries,
                                      const std::wstring& pattern,
                                      const CaseRules& rules);

}  // namespace qm
