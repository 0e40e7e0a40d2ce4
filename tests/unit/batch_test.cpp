#include "wizard/batch.h"

#include <gtest/gtest.h>

#include "fake_system.h"

namespace qm {
namespace {

using testing::FakeSystem;

struct ComposeCase {
    const wchar_t* image;
    const wchar_t* patch;
    const wchar_t* line;
};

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
    FakeSystem fake;
    PatchLauncher launcher{fake};
    std::wstring field = L"kompletter satz";

    PatchResult press(const std::wstring& image, const std::wstring& patch) {
        return launcher.patch(image, patch, [this](const std::wstring& s) { field = s; });
    }
};

TEST_F(PatchTest, WritesOneLineWithCrLfAndStartsTheWorkingDirectorysBatch) {
    PatchResult r = press(L"game (eu).bin", L"100% fix.ppf");
    ASSERT_EQ(r.outcome, PatchOutcome::Started);
    EXPECT_EQ(field, L"ApplyPPF.exe \"game (eu).bin\" \"100%% fix.ppf\"");
    EXPECT_EQ(fake.files.at(L"APatch.bat"),
              "ApplyPPF.exe \"game (eu).bin\" \"100%% fix.ppf\"\r\n");
    ASSERT_EQ(fake.starts.size(), 1u);
    const ProcessStart& s = fake.starts[0];
    EXPECT_EQ(s.program, L"C:\\windows\\system32\\cmd.exe");
    EXPECT_EQ(s.commandLine, L"cmd.exe /V:OFF /C .\\APatch.bat");
    EXPECT_EQ(s.appendToPath, L"C:\\Program Files\\Quillmend");
    ASSERT_EQ(s.environment.size(), 1u);
    EXPECT_EQ(s.environment[0].first, L"APPLYPPF_PAUSE");
    EXPECT_EQ(s.environment[0].second, L"1");
}

TEST_F(PatchTest, NamesGoInTheBatchCodePage) {
    ASSERT_EQ(press(L"\u00e4rger.bin", L"caf\u00e9.ppf").outcome, PatchOutcome::Started);
    EXPECT_EQ(fake.files.at(L"APatch.bat"), "ApplyPPF.exe \"\x84rger.bin\" \"caf\x82.ppf\"\r\n");
}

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
    const std::wstring newline = L"x\nevil\n.ppf";
    fake.shortNames[quote] = L"A_EVI~1.BIN";
    fake.shortNames[newline] = L"X_EVI~1.PPF";
    ASSERT_EQ(press(quote, newline).outcome, PatchOutcome::Started);
    EXPECT_EQ(fake.files.at(L"APatch.bat"), "ApplyPPF.exe \"a_evi~1.bin\" \"x_evi~1.ppf\"\r\n");

    fake.shortNames.clear();
    fake.running.clear();
    PatchResult r = press(L"ok.bin", newline);
    EXPECT_EQ(r.outcome, PatchOutcome::Unrepresentable);
    EXPECT_EQ(r.fileName, newline);
    EXPECT_EQ(fake.writes, 1);
    EXPECT_EQ(fake.starts.size(), 1u);
}

TEST_F(PatchTest, UnrepresentableNameWithoutAliasWritesAndStartsNothing) {
    fake.files[L"APatch.bat"] = "old line\r\n";
    PatchResult r = press(L"game.bin", L"\u20ac.ppf");
    EXPECT_EQ(r.outcome, PatchOutcome::Unrepresentable);
    EXPECT_EQ(r.fileName, L"\u20ac.ppf");
    EXPECT_EQ(fake.writes, 0);
    EXPECT_EQ(fake.files.at(L"APatch.bat"), "old line\r\n");
    EXPECT_TRUE(fake.starts.empty());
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
    EXPECT_EQ(fake.files.count(L"APatch.bat"), 1u);
}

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

TEST_F(PatchTest, AFailedStartDoesNotBlockTheNextPress) {
    fake.startError = 2;
    press(L"game.bin", L"fix.ppf");
    fake.startError = 0;
    EXPECT_EQ(press(L"game.bin", L"fix.ppf").outcome, PatchOutcome::Started);
}

}  // namespace
}  // namespace qm
