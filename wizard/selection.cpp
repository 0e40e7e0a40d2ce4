#include "selection.h"

namespace qm {

std::wstring fieldTextForSelection(const std::wstring& selected, const CaseRules& rules) {
    return rules.toLower(selected);
}

namespace {
bool fieldMatches(const std::wstring& field, const std::wstring& selected,
                  const CaseRules& rules) {
    // A list without a selection reports the empty name, which no field holds.
    if (selected.empty()) return false;
    return rules.compareNoCase(field, selected) == 0;
}
}  // namespace

bool patchRulePasses(const std::wstring& imageField, const std::wstring& imageSelected,
                     const std::wstring& patchField, const std::wstring& patchSelected,
                     const CaseRules& rules) {
    const bool a = fieldMatches(imageField, imageSelected, rules);
    const bool b = fieldMatches(patchField, patchSelected, rules);
    return a && b;
}

}  // namespace qm
