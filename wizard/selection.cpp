#include "wizard/selection.h"

namespace qm {

std::wstring fieldTextForSelection(const std::wstring& selected, const CaseRules& rules) {
    // The field, and the batch line written from it, carry the name in lower
    // case as the wizard has always written it; file names on Windows ignore
    // letter case, so the tool still finds the file.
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
    const bool imageMatches = fieldMatches(imageField, imageSelected, rules);
    const bool patchMatches = fieldMatches(patchField, patchSelected, rules);
    return imageMatches && patchMatches;
}

}  // namespace qm
