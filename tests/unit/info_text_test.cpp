/*
 * Checks the credits text, the command lines behind the mail and homepage links, and how a link is
 * started. The texts are compared character by character, so a change to a constant has to be
 * repeated here.
 */
#include "info/info_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fake_system.h"

namespace qm {
namespace {

TEST(InfoText, CreditsAreEightAsciiLinesOfTheirShape) {
    const std::wstring text = kCreditsText;
    EXPECT_EQ(text.size(), 362u);
    for (wchar_t c : text) EXPECT_LT(static_cast<unsigned>(c), 0x80u);
    std::vector<std::wstring> lines;
    size_t start = 0;
    // Each round steps past a CR LF, so `start` ends just behind the last one. It equals the
    // text's size only if nothing follows that line break.
    for (size_t crlf; (crlf = text.find(L"\r\n", start)) != std::wstring::npos; start = crlf + 2)
        lines.push_back(text.substr(start, crlf - start));
    EXPECT_EQ(start, text.size()) << "the last line ends in CR LF too";
    ASSERT_EQ(lines.size(), 8u);
    for (const std::wstring& line : lines) {
        EXPECT_GE(line.size(), 38u);
        EXPECT_LE(line.size(), 54u);
        // Splitting looks for CR LF pairs, so a lone LF would remain inside a line and show up
        // here.
        EXPECT_EQ(line.find(L'\n'), std::wstring::npos);
        EXPECT_NE(line.front(), L' ');
        EXPECT_NE(line.back(), L' ');
    }
    EXPECT_NE(text.find(L"Quillmend.nfo"), std::wstring::npos);
    EXPECT_NE(text.find(L"ApplyPPF.exe"), std::wstring::npos);
}

TEST(InfoText, LinksAreExactCommandLinesFromTheSameConstants) {
    EXPECT_EQ(mailLinkCommandLine(),
              L"rundll32.exe url.dll,FileProtocolHandler mailto:bugs@quillmend.example.org");
    EXPECT_EQ(homepageLinkCommandLine(),
              L"rundll32.exe url.dll,FileProtocolHandler Http://quillmend.example.org");
    EXPECT_EQ(std::wstring(kMailLineText), L"Bugreport mail to: " + std::wstring(kBugReportAddress));
}

TEST(InfoText, LinkStartsTheSystemsOwnUrlHandler) {
    testing::FakeSystem fake;
    ASSERT_EQ(openLink(fake, homepageLinkCommandLine()), 0u);
    ASSERT_EQ(fake.starts.size(), 1u);
    // The program is given by its full path in the system directory, while the command line begins
    // with the bare name.
    EXPECT_EQ(fake.starts[0].program, L"C:\\windows\\system32\\rundll32.exe");
    EXPECT_EQ(fake.starts[0].commandLine, homepageLinkCommandLine());
    EXPECT_TRUE(fake.starts[0].environment.empty());

    fake.startError = 2;
    // The start's error code is passed on unchanged.
    EXPECT_EQ(openLink(fake, mailLinkCommandLine()), 2u);
}

}  // namespace
}  // namespace qm
