// The Info window's fixed texts and the command lines of its two links.
#pragma once

#include <string>

#include "system/system.h"

// Where bug reports go, and the makers' web site (host only). Both live in
// a reserved example domain.
#define QM_BUG_REPORT_ADDRESS L"bugs@quillmend.example.org"
#define QM_HOMEPAGE_HOST L"quillmend.example.org"

namespace qm {

inline constexpr const wchar_t* kBugReportAddress = QM_BUG_REPORT_ADDRESS;
inline constexpr const wchar_t* kHomepageHost = QM_HOMEPAGE_HOST;
// The mail line under the credits.
inline constexpr const wchar_t* kMailLineText = L"Bugreport mail to: " QM_BUG_REPORT_ADDRESS;

// The credits: 8 lines of plain ASCII, each ending in CR LF.
inline constexpr const wchar_t* kCreditsText =
    L"Quillmend was written by Tamsin Rook in\r\n"
    L"cooperation with the Inkwell Circle crew. The\r\n"
    L"patching routines belong to ApplyPPF.exe,\r\n"
    L"not to us. We wrote this wizard because some\r\n"
    L"people have trouble creating a batch file; it\r\n"
    L"makes this job easy. More information is in\r\n"
    L"Quillmend.nfo. Greetings and respect to Lyra\r\n"
    L"Voss and the Patchwork Guild. Thanks for gfx!\r\n";

// The system's URL handler is reached through this prefix, followed
// directly by the URL.
inline constexpr const wchar_t* kUrlHandlerPrefix = L"rundll32.exe url.dll,FileProtocolHandler ";
inline constexpr const wchar_t* kUrlHandlerProgram = L"rundll32.exe";

std::wstring mailLinkCommandLine();      // ... mailto:<address>
std::wstring homepageLinkCommandLine();  // ... Http://<host>

// Hands a link's command line to the system's URL handler, the system's own
// rundll32.exe (never one found in the working directory).
ErrorCode openLink(System& system, const std::wstring& commandLine);

}  // namespace qm
