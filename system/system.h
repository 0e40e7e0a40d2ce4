// What the wizard's and the Info window's rules need from the system they run
// on. The rules are written against this interface only, so that they build
// and are tested on any platform; system_win32 is the Windows side.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// A system error code (0 means success). On Windows it is a GetLastError()
// value and is shown to the user with the system's own message text.
using ErrorCode = std::uint32_t;

struct DirEntry {
    std::wstring name;       // long name, without directory
    bool directory = false;
    bool hidden = false;
    bool system = false;
};

// Letter-case rules of the user's locale.
class CaseRules {
public:
    virtual ~CaseRules() = default;
    virtual std::wstring toLower(const std::wstring& text) const = 0;
    // Negative, zero or positive, ignoring letter case.
    virtual int compareNoCase(const std::wstring& a, const std::wstring& b) const = 0;
};

// A program to start as an independent process in the working directory.
struct ProcessStart {
    std::wstring program;      // full path of the executable to run
    std::wstring commandLine;  // the command line the program receives
    // Variables set in the new process's environment, in addition to ours.
    std::vector<std::pair<std::wstring, std::wstring>> environment;
    // A folder appended to the end of the new process's search path (empty: none).
    std::wstring appendToPath;
};

using ProcessId = std::uint32_t;

// Where a bare program name leads when a batch file in the working
// directory runs it.
struct ProgramSearch {
    std::wstring found;                 // the file that would run; empty when none
    std::vector<std::wstring> folders;  // the folders looked in, in the order searched
};

class System : public CaseRules {
public:
    // The entries of the process's current working directory.
    virtual ErrorCode listWorkingDirectory(std::vector<DirEntry>& entries) = 0;

    // Converts text to the code page in which the system's command
    // interpreter reads batch files. False when a character has no
    // representation there (no replacement character is ever substituted).
    virtual bool toBatchCodePage(const std::wstring& text, std::string& bytes) const = 0;

    // The short (8.3) alias of a file in the working directory, or empty
    // when the volume keeps none.
    virtual std::wstring shortName(const std::wstring& name) const = 0;

    // Replaces the file `name` in the working directory by `bytes` in one
    // step: on failure the previous file is left as it was.
    virtual ErrorCode replaceFile(const std::wstring& name, const std::string& bytes) = 0;

    // Starts a process and returns at once; `id` identifies it for isRunning.
    virtual ErrorCode startProcess(const ProcessStart& start, ProcessId& id) = 0;
    virtual bool isRunning(ProcessId id) const = 0;

    // Looks for `name` the way the command interpreter does for a command
    // without a folder: in the working directory, then in each folder of the
    // search path, with `appendedFolder` last (as ProcessStart::appendToPath
    // gives the started process); in each folder the name itself, then the
    // name with each of the extensions PATHEXT lists.
    virtual ProgramSearch findProgram(const std::wstring& name,
                                      const std::wstring& appendedFolder) const = 0;

    // The system's own program folder (where cmd.exe and rundll32.exe live).
    virtual std::wstring systemDirectory() const = 0;
    // The folder that holds our own executable.
    virtual std::wstring programDirectory() const = 0;
};

}  // namespace qm
