// The wizard's view of Windows.
#pragma once

#include <map>

#include <windows.h>

#include "platform.h"

namespace qm {

class Win32Platform : public Platform {
public:
    ~Win32Platform() override;

    std::wstring toLower(const std::wstring& text) const override;
    int compareNoCase(const std::wstring& a, const std::wstring& b) const override;

    ErrorCode listWorkingDirectory(std::vector<DirEntry>& entries) override;
    bool toBatchCodePage(const std::wstring& text, std::string& bytes) const override;
    std::wstring shortName(const std::wstring& name) const override;
    ErrorCode replaceFile(const std::wstring& name, const std::string& bytes) override;
    ErrorCode startProcess(const ProcessStart& start, ProcessId& id) override;
    bool isRunning(ProcessId id) const override;
    std::wstring systemDirectory() const override;
    std::wstring programDirectory() const override;

private:
    // Processes we started, for isRunning; closed once they have ended.
    mutable std::map<ProcessId, HANDLE> processes_;
};

// The one instance the windows share.
Win32Platform& platform();

}  // namespace qm
