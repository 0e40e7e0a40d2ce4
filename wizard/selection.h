// The wizard's selection rules: what a choice in a list puts into its
// working field, and when the Patch button becomes usable.
#pragma once

#include <string>

#include "system/system.h"

namespace qm {

// Initial texts of the three hidden working fields. The fields hold the
// state the Patch command works from (the chosen image, the chosen patch,
// the batch line last written); they stay hidden because the user chooses
// through the lists, never by typing, and the test of the fields against the
// lists is what enables Patch.
inline constexpr const wchar_t* kInitialImageField = L"originalfile";
inline constexpr const wchar_t* kInitialPatchField = L"ppf file";
inline constexpr const wchar_t* kInitialCommandField = L"kompletter satz";

// The text a working field takes when its list's entry `selected` is chosen.
std::wstring fieldTextForSelection(const std::wstring& selected, const CaseRules& rules);

// The Patch enabling rule: true when each working field matches its list's
// current selection (empty when nothing is selected), ignoring letter case.
// Both tests are always made. The caller only ever enables on true and never
// disables on false.
bool patchRulePasses(const std::wstring& imageField, const std::wstring& imageSelected,
                     const std::wstring& patchField, const std::wstring& patchSelected,
                     const CaseRules& rules);

}  // namespace qm
