// The windows' rules on Windows: the user's locale, the working directory,
// the console's code page and CreateProcessW.
#pragma once

#include <map>

#include <windows.h>

#include "system/system.h"

namespace qm {

class Win32System : public System {
public:
    ~Win32System() override;

    std::wstring toLower(const std::wstring& text) const override;
    int compareNoCase(const std::wstring& a, const std::wstring& b) const override;

    ErrorCode listWorkingDirectory(std::vector<DirEntry>& entries) override;
    bool toBatchCodePage(const std::wstring& text, std::string& bytes) const override;
    std::wstring shortName(const std::wstring& name) const override;
    ErrorCode replaceFile(const std::wstring& name, const std::string& bytes) override;
    ErrorCode startProcess(const ProcessStart& start, ProcessId& id) override;
    bool isRunning(ProcessId id) const override;
    ProgramSearch findProgram(const std::wstring& name,
                              const std::wstring& appendedFolder) const override;
    std::wstring systemDirectory() const override;
    std::wstring programDirectory() const override;

private:
    // Processes we started, for isRunning; closed once they have ended.
    mutable std::map<ProcessId, HANDLE> processes_;
};

}  // namespace qm
