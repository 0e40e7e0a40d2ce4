/*
 * Pins down two rules: a field shows the chosen name in lower case, and the patch rule passes only
 * while both fields match what their lists currently have selected. The second rule runs as a
 * table of cases in one loop. Both functions receive a FakeCase object as their case rules.
 */
#include "wizard/selection.h"

#include <gtest/gtest.h>

#include "fake_system.h"

namespace qm {
namespace {

using testing::FakeCase;

TEST(Selection, FieldTakesTheLowerCasedName) {
    FakeCase rules;
    // Blanks, brackets, the ampersand and the percent sign come through unchanged.
    EXPECT_EQ(fieldTextForSelection(L"My Game (EU) & 100%.BIN", rules), L"my game (eu) & 100%.bin");
    // The umlaut is lowered too, so the rule reaches beyond ASCII.
    EXPECT_EQ(fieldTextForSelection(L"\u00c4RGER.PPF", rules), L"\u00e4rger.ppf");
}

struct RuleCase {
    // Printed when a check fails, since the source line is the same for every row.
    const char* what;
    const wchar_t* imageField;
    const wchar_t* imageSelected;
    const wchar_t* patchField;
    const wchar_t* patchSelected;
    bool passes;
};

TEST(Selection, PatchRuleNeedsBothFieldsToMatchTheirCurrentSelections) {
    const RuleCase cases[] = {
        {"nothing chosen yet", kInitialImageField, L"game.bin", kInitialPatchField, L"", false},
        {"image chosen, patch list untouched", L"game.bin", L"game.bin", kInitialPatchField, L"",
         false},
        {"both chosen", L"game.bin", L"game.bin", L"fix.ppf", L"fix.ppf", true},
        {"listed in capitals, field lower-cased", L"game.bin", L"GAME.BIN", L"fix.ppf",
         L"Fix.PPF", true},
        {"patch list refilled (no selection)", L"game.bin", L"game.bin", L"fix.ppf", L"", false},
        {"image list refilled (no selection)", L"game.bin", L"", L"fix.ppf", L"fix.ppf", false},
        {"field holds an older choice", L"old.bin", L"new.bin", L"fix.ppf", L"fix.ppf", false},
        {"initial text never equals a listed name", kInitialImageField, L"originalfile.bin",
         L"fix.ppf", L"fix.ppf", false},
    };
    FakeCase rules;
    for (const RuleCase& c : cases) {
        EXPECT_EQ(patchRulePasses(c.imageField, c.imageSelected, c.patchField, c.patchSelected,
                                  rules),
                  c.passes)
            << c.what;
    }
}

}  // namespace
}  // namespace qm
