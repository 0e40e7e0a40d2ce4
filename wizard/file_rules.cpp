#include "wizard/file_rules.h"

#include <algorithm>

namespace qm {

namespace {

// Classic wildcard matching with backtracking to the last '*'; linear in
// practice and never recursive, so long names cannot exhaust the stack.
bool wildcardMatch(const std::wstring& s, const std::wstring& p) {
    size_t si = 0, pi = 0;
    size_t starP = std::wstring::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == L'?' || p[pi] == s[si])) {
            ++si;
            ++pi;
        } else if (pi < p.size() && p[pi] == L'*') {
            starP = pi++;
            starS = si;
        } else if (starP != std::wstring::npos) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == L'*') ++pi;
    return pi == p.size();
}

}  // namespace

bool matchesPattern(const std::wstring& name, const std::wstring& pattern,
                    const CaseRules& rules) {
    return wildcardMatch(rules.toLower(name), rules.toLower(pattern));
}

std::vector<std::wstring> listedFiles(const std::vector<DirEntry>& entries,
                                      const std::wstring& pattern,
                                      const CaseRules& rules) {
    std::vector<std::wstring> names;
    for (const DirEntry& e : entries) {
        if (e.directory || e.hidden || e.system) continue;
        if (matchesPattern(e.name, pattern, rules)) names.push_back(e.name);
    }
    // Case-blind order first; names that differ only in case keep a fixed
    // order among themselves.
    std::sort(names.begin(), names.end(),
              [&rules](const std::wstring& a, const std::wstring& b) {
                  int c = rules.compareNoCase(a, b);
                  return c != 0 ? c < 0 : a < b;
              });
    return names;
}

}  // namespace qm
