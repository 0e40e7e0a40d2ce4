/*
 * Checks the wildcard match on file names and the filtered, sorted list of files offered for a
 * pattern. Both functions take their case rules as an argument, so the tests pass FakeCase and
 * need no system at all.
 */
#include "wizard/file_rules.h"

#include <gtest/gtest.h>

#include "fake_system.h"

namespace qm {
namespace {

using testing::FakeCase;

struct MatchCase {
    const wchar_t* name;
    const wchar_t* pattern;
    bool matches;
};

// `*` may stand for nothing, so `.bin` matches `*.bin`, while `bin` lacks the dot and fails; `?`
// takes exactly one character. The long row of a's makes a matcher that retries every split of the
// stars extremely slow.
TEST(FileRules, PatternMatchesWholeNameIgnoringCase) {
    const MatchCase cases[] = {
        {L"game.bin", L"*.bin", true},
        {L"GAME.BIN", L"*.bin", true},
        {L"Track 01.Bin", L"*.bin", true},
        {L".bin", L"*.bin", true},
        {L"a.b.c.bin", L"*.bin", true},
        {L"x.binx", L"*.bin", false},   // a short-name alias would match; the long name must not
        {L"bin", L"*.bin", false},
        {L"game.bin.ppf", L"*.bin", false},
        {L"game.bin.ppf", L"*.ppf", true},
        {L"\u00c4RGER.PPF", L"*.ppf", true},
        {L"a.ppf", L"?.ppf", true},
        {L"ab.ppf", L"?.ppf", false},
        {L"abc", L"*", true},
        {L"", L"*", true},
        {L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", L"*a*a*a*a*a*a*c", false},
    };
    FakeCase rules;
    for (const MatchCase& c : cases) {
        // The names are narrowed one character at a time, which is good enough for a failure
        // message only.
        EXPECT_EQ(matchesPattern(c.name, c.pattern, rules), c.matches)
            << std::string(c.name, c.name + wcslen(c.name)) << " ~ "
            << std::string(c.pattern, c.pattern + wcslen(c.pattern));
    }
}

TEST(FileRules, ListsOrdinaryMatchingFilesSortedByNameWithoutCase) {
    std::vector<DirEntry> entries = {
        {L"zeta.bin", false, false, false},
        {L"Alpha.BIN", false, false, false},
        {L"beta.bin", false, false, false},
        {L"folder.bin", true, false, false},    // a directory
        {L"secret.bin", false, true, false},    // hidden
        {L"boot.bin", false, false, true},      // system
        {L"x.binx", false, false, false},
        {L"patch.ppf", false, false, false},
        {L"BETA.bin", false, false, false},     // differs from beta.bin only in case
    };
    FakeCase rules;
    // `beta.bin` comes first in the input but second here: the two names are equal without case,
    // so the tie is broken by character code, where `B` is below `b`.
    EXPECT_EQ(listedFiles(entries, kImagePattern, rules),
              (std::vector<std::wstring>{L"Alpha.BIN", L"BETA.bin", L"beta.bin", L"zeta.bin"}));
    EXPECT_EQ(listedFiles(entries, kPatchPattern, rules),
              (std::vector<std::wstring>{L"patch.ppf"}));
    EXPECT_TRUE(listedFiles({}, kImagePattern, rules).empty());
}

}  // namespace
}  // namespace qm
