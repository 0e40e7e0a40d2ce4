#include "info_text.h"

namespace qm {

std::wstring mailLinkCommandLine() {
    return std::wstring(kUrlHandlerPrefix) + L"mailto:" + kBugReportAddress;
}

std::wstring homepageLinkCommandLine() {
    return std::wstring(kUrlHandlerPrefix) + L"Http://" + kHomepageHost;
}

ErrorCode openLink(Platform& platform, const std::wstring& commandLine) {
    ProcessStart start;
    start.program = platform.systemDirectory() + L"\\" + kUrlHandlerProgram;
    start.commandLine = commandLine;
    ProcessId id = 0;
    return platform.startProcess(start, id);
}

}  // namespace qm
