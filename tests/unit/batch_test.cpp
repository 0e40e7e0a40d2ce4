/*
 * Pins how a pair of file names becomes a command line, a batch file and a started interpreter,
 * and how the tool's search path is split and reported. The fixture tests run a PatchLauncher over
 * a FakeSystem: a test sets errors, aliases or programs on the fake, presses, then reads back the
 * files, starts, counters and field text. State carries over between presses within a test, since
 * a started batch counts as running until the test clears it. The remaining tests call free
 * functions on plain strings and need no system.
 */
#include "wizard/batch.h"

#include <gtest/gtest.h>

#include <set>

#include "fake_system.h"
#include "system/command_search.h"

namespace qm {
namespace {

using testing::FakeSystem;

struct ComposeCase {
    const wchar_t* image;
    const wchar_t* patch;
    const wchar_t* line;
};

// A batch file reads a single percent sign as the start of a variable or argument, so each one is
// doubled: `%1%~2.bin` becomes `%%1%%~2.bin`. The quotes alone are enough for `&`, `^`, spaces and
// parentheses, and `!` stays as it is.
TEST(Batch, CommandLineQuotesEachNameAndDoublesPercentSigns) {
    const ComposeCase cases[] = {
        {L"game.bin", L"fix.ppf", L"ApplyPPF.exe \"game.bin\" \"fix.ppf\""},
        {L"my game.bin", L"the fix.ppf", L"ApplyPPF.exe \"my game.bin\" \"the fix.ppf\""},
        {L"a&b.bin", L"(eu) fix.ppf", L"ApplyPPF.exe \"a&b.bin\" \"(eu) fix.ppf\""},
        {L"100%.bin", L"%path%.ppf", L"ApplyPPF.exe \"100%%.bin\" \"%%path%%.ppf\""},
        {L"wow!.bin", L"a^b.ppf", L"ApplyPPF.exe \"wow!.bin\" \"a^b.ppf\""},
        {L"%1%~2.bin", L"x.ppf", L"ApplyPPF.exe \"%%1%%~2.bin\" \"x.ppf\""},
    };
    for (const ComposeCase& c : cases) EXPECT_EQ(composeCommandLine(c.image, c.patch), c.line);
}

class PatchTest : public ::testing::Test {
protected:
    // Must be declared before the launcher, which is constructed from it. The launcher sees later
    // changes to the fake, so tests can set errors between presses.
    FakeSystem fake;
    PatchLauncher launcher{fake};
    // Starting text that no composed line equals, so a test can tell an untouched field from an
    // updated one.
    std::wstring field = L"kompletter satz";

    PatchResult press(const std::wstring& image, const std::wstring& patch) {
        return launcher.patch(image, patch, [this](const std::wstring& s) { field = s; });
    }
};

TEST_F(PatchTest, WritesOneLineWithCrLfAndStartsTheWorkingDirectorysBatch) {
    PatchResult r = press(L"game (eu).bin", L"100% fix.ppf");
    ASSERT_EQ(r.outcome, PatchOutcome::Started);
    EXPECT_EQ(field, L"ApplyPPF.exe \"game (eu).bin\" \"100%% fix.ppf\"");
    // The file's line ends in CR LF; the field shows the same line without it.
    EXPECT_EQ(fake.files.at(L"APatch.bat"),
              "ApplyPPF.exe \"game (eu).bin\" \"100%% fix.ppf\"\r\n");
    ASSERT_EQ(fake.starts.size(), 1u);
    const ProcessStart& s = fake.starts[0];
    EXPECT_EQ(s.program, L"C:\\windows\\system32\\cmd.exe");
    // `/V:OFF` turns delayed expansion off, which is what lets `!` in a name go unescaped. The
    // `.\` ties the batch to the working directory instead of a search.
    EXPECT_EQ(s.commandLine, L"cmd.exe /V:OFF /C .\\APatch.bat");
    EXPECT_EQ(s.appendToPath, L"C:\\Program Files\\Quillmend");
    ASSERT_EQ(s.environment.size(), 1u);
    EXPECT_EQ(s.environment[0].first, L"APPLYPPF_PAUSE");
    EXPECT_EQ(s.environment[0].second, L"1");
}

TEST_F(PatchTest, NamesGoInTheBatchCodePage) {
    ASSERT_EQ(press(L"\u00e4rger.bin", L"caf\u00e9.ppf").outcome, PatchOutcome::Started);
    // A hex escape swallows every hex digit after it, so these literals work only because `r` and
    // `.` are not hex digits. A name with a letter from a to f there would need the literal split.
    EXPECT_EQ(fake.files.at(L"APatch.bat"), "ApplyPPF.exe \"\x84rger.bin\" \"caf\x82.ppf\"\r\n");
}

// The euro sign has no byte in the fake's code page, so the alias stands in, in both the file and
// the field.
TEST_F(PatchTest, UnrepresentableNameUsesItsShortAliasLowerCased) {
    fake.shortNames[L"\u20ac uro.bin"] = L"URO~1.BIN";
    ASSERT_EQ(press(L"\u20ac uro.bin", L"fix.ppf").outcome, PatchOutcome::Started);
    EXPECT_EQ(fake.files.at(L"APatch.bat"), "ApplyPPF.exe \"uro~1.bin\" \"fix.ppf\"\r\n");
    EXPECT_EQ(field, L"ApplyPPF.exe \"uro~1.bin\" \"fix.ppf\"");
}

TEST_F(PatchTest, NamesThatWouldBreakTheLineGoByTheirAlias) {
    // A quote or a line break in a name (possible on some file systems)
    // would let the name run commands of its own.
    const std::wstring quote = L"a\" & evil & \".bin";
    // Both names are pure ASCII and would pass the code page conversion, so the launcher has to
    // turn to the alias because of the characters themselves.
    const std::wstring newline = L"x\nevil\n.ppf";
    fake.shortNames[quote] = L"A_EVI~1.BIN";
    fake.shortNames[newline] = L"X_EVI~1.PPF";
    ASSERT_EQ(press(quote, newline).outcome, PatchOutcome::Started);
    EXPECT_EQ(fake.files.at(L"APatch.bat"), "ApplyPPF.exe \"a_evi~1.bin\" \"x_evi~1.ppf\"\r\n");

    fake.shortNames.clear();
    // The first press left its batch running; ending it makes the second outcome depend on the
    // names alone.
    fake.running.clear();
    PatchResult r = press(L"ok.bin", newline);
    EXPECT_EQ(r.outcome, PatchOutcome::Unrepresentable);
    EXPECT_EQ(r.fileName, newline);
    // Both counts come from the first press, so the refused one added nothing.
    EXPECT_EQ(fake.writes, 1);
    EXPECT_EQ(fake.starts.size(), 1u);
}

TEST_F(PatchTest, UnrepresentableNameWithoutAliasWritesAndStartsNothing) {
    // Put straight into the map, so it does not count as a write and shows whether the old batch
    // survives.
    fake.files[L"APatch.bat"] = "old line\r\n";
    PatchResult r = press(L"game.bin", L"\u20ac.ppf");
    EXPECT_EQ(r.outcome, PatchOutcome::Unrepresentable);
    EXPECT_EQ(r.fileName, L"\u20ac.ppf");
    EXPECT_EQ(fake.writes, 0);
    EXPECT_EQ(fake.files.at(L"APatch.bat"), "old line\r\n");
    EXPECT_TRUE(fake.starts.empty());
    // An unusable name is refused before the field is updated, unlike a failed write, which comes
    // after it.
    EXPECT_EQ(field, L"kompletter satz");
}

TEST_F(PatchTest, FailedWriteStartsNothing) {
    fake.writeError = 5;  // access denied
    PatchResult r = press(L"game.bin", L"fix.ppf");
    EXPECT_EQ(r.outcome, PatchOutcome::WriteFailed);
    EXPECT_EQ(r.error, 5u);
    EXPECT_TRUE(fake.starts.empty());
    // The field already holds the new line, as it did before the write.
    EXPECT_EQ(field, L"ApplyPPF.exe \"game.bin\" \"fix.ppf\"");
}

TEST_F(PatchTest, FailedStartIsReportedWithItsCode) {
    fake.startError = 2;
    PatchResult r = press(L"game.bin", L"fix.ppf");
    EXPECT_EQ(r.outcome, PatchOutcome::StartFailed);
    EXPECT_EQ(r.error, 2u);
    // The batch is written before the start, so it stays behind when the start fails.
    EXPECT_EQ(fake.files.count(L"APatch.bat"), 1u);
}

// The interpreter reads a batch file from disk as it runs, so replacing the file midway could feed
// it lines from another press.
TEST_F(PatchTest, NeverRewritesTheBatchWhileItsLastRunIsGoingOn) {
    ASSERT_EQ(press(L"game.bin", L"fix.ppf").outcome, PatchOutcome::Started);
    EXPECT_EQ(press(L"other.bin", L"fix.ppf").outcome, PatchOutcome::StillRunning);
    EXPECT_EQ(fake.writes, 1);
    EXPECT_EQ(fake.starts.size(), 1u);
    EXPECT_EQ(fake.files.at(L"APatch.bat"), "ApplyPPF.exe \"game.bin\" \"fix.ppf\"\r\n");

    fake.running.clear();  // the batch has ended
    ASSERT_EQ(press(L"other.bin", L"fix.ppf").outcome, PatchOutcome::Started);
    EXPECT_EQ(fake.files.at(L"APatch.bat"), "ApplyPPF.exe \"other.bin\" \"fix.ppf\"\r\n");
    EXPECT_EQ(fake.starts.size(), 2u);
}

// The fake registers no process when a start fails, and the launcher must not remember one either,
// or the second press would report StillRunning.
TEST_F(PatchTest, AFailedStartDoesNotBlockTheNextPress) {
    fake.startError = 2;
    press(L"game.bin", L"fix.ppf");
    fake.startError = 0;
    EXPECT_EQ(press(L"game.bin", L"fix.ppf").outcome, PatchOutcome::Started);
}

// Where the interpreter would find the tool decides whether the batch starts;
// the batch file is written either way.
struct ToolPlaceCase {
    const char* name;
    std::set<std::wstring> programs;
    bool started;
};

TEST_F(PatchTest, StartsOnlyWhereTheInterpreterWouldFindTheTool) {
    const ToolPlaceCase cases[] = {
        {"working folder", {L"C:\\work\\ApplyPPF.exe"}, true},
        {"search path", {L"C:\\windows\\ApplyPPF.exe"}, true},
        // The folder the start appends to the batch's search path.
        {"beside the program", {L"C:\\Program Files\\Quillmend\\ApplyPPF.exe"}, true},
        {"nowhere", {}, false},
        {"another name", {L"C:\\work\\ApplyPPF.com", L"C:\\work\\MakePPF.exe"}, false},
    };
    for (const ToolPlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own system and launcher, because a batch started by one row would
        // block the next.
        FakeSystem system;
        system.programs = c.programs;
        PatchLauncher fresh{system};
        PatchResult r = fresh.patch(L"game.bin", L"fix.ppf", [](const std::wstring&) {});
        EXPECT_EQ(r.outcome, c.started ? PatchOutcome::Started : PatchOutcome::ToolMissing);
        EXPECT_EQ(system.files.at(L"APatch.bat"), "ApplyPPF.exe \"game.bin\" \"fix.ppf\"\r\n");
        EXPECT_EQ(system.starts.size(), c.started ? 1u : 0u);
        if (!c.started) {
            // The folders come back in search order: working directory, search path entries, then
            // the appended folder. The whole list is reported when nothing is found.
            EXPECT_EQ(r.searched, (std::vector<std::wstring>{L"C:\\work", L"C:\\windows\\system32",
                                                             L"C:\\windows",
                                                             L"C:\\Program Files\\Quillmend"}));
        }
    }
}

TEST_F(PatchTest, AMissingToolIsLookedForAgainAtTheNextPress) {
    fake.programs.clear();
    ASSERT_EQ(press(L"game.bin", L"fix.ppf").outcome, PatchOutcome::ToolMissing);
    // Nothing runs, so nothing blocks the next press.
    fake.programs.insert(L"C:\\work\\ApplyPPF.exe");
    EXPECT_EQ(press(L"game.bin", L"fix.ppf").outcome, PatchOutcome::Started);
    // Two writes and two searches show that a miss is not cached and that the batch is written
    // anew each time.
    EXPECT_EQ(fake.writes, 2);
    EXPECT_EQ(fake.searches, 2);
}

TEST_F(PatchTest, NoSearchWhenTheBatchCannotBeWritten) {
    fake.programs.clear();
    fake.writeError = 5;
    EXPECT_EQ(press(L"game.bin", L"fix.ppf").outcome, PatchOutcome::WriteFailed);
    // The write comes before the search, so a failed write ends the press without looking for the
    // tool.
    EXPECT_EQ(fake.searches, 0);
}

TEST(Batch, MissingToolTextNamesEveryFolderLookedIn) {
    const std::wstring text = toolMissingText({L"C:\\work", L"C:\\windows\\system32", L"D:\\tools"});
    EXPECT_EQ(text.find(L"ApplyPPF.exe was not found"), 0u) << text;
    // Each fragment includes the line breaks and the indent, so a folder must fill a line of its
    // own. Only the first folder is labelled as the working one.
    for (const wchar_t* folder : {L"\n    C:\\work  (the working folder)\n",
                                  L"\n    C:\\windows\\system32\n", L"\n    D:\\tools\n"})
        EXPECT_NE(text.find(folder), std::wstring::npos) << folder;
    EXPECT_NE(text.find(L"APatch.bat is written"), std::wstring::npos);
    // A long search path is cut short and says how much more it holds.
    std::vector<std::wstring> many(20, L"C:\\x");
    // With 20 folders and a limit of 12, the remaining 8 are given as a count.
    const std::wstring cut = toolMissingText(many, 12);
    EXPECT_NE(cut.find(L"... and 8 more folders"), std::wstring::npos) << cut;
}

struct SplitCase {
    const wchar_t* path;
    std::vector<std::wstring> folders;
};

// Empty and blank entries are dropped, so `;;C:\a;  ;C:\b;` gives two folders, while a space
// inside a folder name does not split it.
TEST(CommandSearch, SplitsTheSearchPathAsTheInterpreterDoes) {
    const SplitCase cases[] = {
        {L"C:\\windows\\system32;C:\\windows", {L"C:\\windows\\system32", L"C:\\windows"}},
        {L";;C:\\a;  ;C:\\b;", {L"C:\\a", L"C:\\b"}},
        // Quotes keep a ';' inside one folder and are not part of its name.
        {L"\"C:\\prog;tools\";C:\\b", {L"C:\\prog;tools", L"C:\\b"}},
        {L"C:\\Program Files\\x", {L"C:\\Program Files\\x"}},
        {L"", {}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(splitSearchPath(c.path), c.folders) << c.path;
}

// The name is tried as given first, and the extensions are added even though it already has one,
// so three extensions give four candidates.
TEST(CommandSearch, TriesTheNameThenEachExtension) {
    EXPECT_EQ(commandFileNames(L"ApplyPPF.exe", L".COM;.EXE;.BAT"),
              (std::vector<std::wstring>{L"ApplyPPF.exe", L"ApplyPPF.exe.COM", L"ApplyPPF.exe.EXE",
                                         L"ApplyPPF.exe.BAT"}));
}

}  // namespace
}  // namespace qm
