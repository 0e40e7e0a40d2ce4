/*
 * Builds the command lines of the Info window's two links and starts them through System.
 */
#include "info/info_text.h"

namespace qm {

std::wstring mailLinkCommandLine() {
    return std::wstring(kUrlHandlerPrefix) + L"mailto:" + kBugReportAddress;
}

std::wstring homepageLinkCommandLine() {
    return std::wstring(kUrlHandlerPrefix) + L"Http://" + kHomepageHost;
}

ErrorCode openLink(System& system, const std::wstring& commandLine) {
    ProcessStart start;
    // The program gets a full path; the command line still begins with its bare name.
    start.program = system.systemDirectory() + L"\\" + kUrlHandlerProgram;
    start.commandLine = commandLine;
    ProcessId id = 0;
    return system.startProcess(start, id);
}

}  // namespace qm
