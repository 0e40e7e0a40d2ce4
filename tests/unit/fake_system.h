// An in-memory stand-in for the system, for the rules' unit tests.
#pragma once

#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "system/system.h"

namespace qm::testing {

// Case rules for ASCII and the Latin-1 letters, which is what the tests use.
class FakeCase : public virtual CaseRules {
public:
    // Upper and lower case lie 32 apart in both ranges, so 0xC4 becomes 0xE4. 0xD7 is the
    // multiplication sign, not a letter, and has to be left out of the second range.
    static wchar_t lower(wchar_t c) {
        if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + 32);
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);
        return c;
    }
    std::wstring toLower(const std::wstring& s) const override {
        std::wstring out = s;
        for (wchar_t& c : out) c = lower(c);
        return out;
    }
    // Returns 0 for names that differ only in case, so a sort that needs a fixed order for them
    // has to break the tie itself.
    int compareNoCase(const std::wstring& a, const std::wstring& b) const override {
        std::wstring la = toLower(a), lb = toLower(b);
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }
};

// Tests set the public fields to choose answers and failures, and read the recorded files, starts
// and counters afterwards.
class FakeSystem : public System {
public:
    std::wstring toLower(const std::wstring& s) const override { return cases.toLower(s); }
    int compareNoCase(const std::wstring& a, const std::wstring& b) const override {
        return cases.compareNoCase(a, b);
    }

    ErrorCode listWorkingDirectory(std::vector<DirEntry>& out) override {
        // The entries are handed over even when an error is set, so a test can supply both.
        out = entries;
        return listError;
    }

    // A code page like the console's: ASCII plus a few accented letters.
    bool toBatchCodePage(const std::wstring& text, std::string& bytes) const override {
        // On failure `bytes` keeps the part converted so far, so it is meaningful only when the
        // result is true.
        bytes.clear();
        for (wchar_t c : text) {
            if (c < 0x80) bytes += static_cast<char>(c);
            else if (c == L'\u00e4') bytes += '\x84';
            else if (c == L'\u00e9') bytes += '\x82';
            else return false;
        }
        return true;
    }

    std::wstring shortName(const std::wstring& name) const override {
        auto it = shortNames.find(name);
        // An empty string means that the name has no alias.
        return it == shortNames.end() ? std::wstring() : it->second;
    }

    ErrorCode replaceFile(const std::wstring& name, const std::string& bytes) override {
        // Counts attempts, failed ones included; a failed write leaves the old content in `files`.
        ++writes;
        if (writeError) return writeError;
        files[name] = bytes;
        return 0;
    }

    ErrorCode startProcess(const ProcessStart& start, ProcessId& id) override {
        // A failed start records nothing and leaves `id` unset.
        if (startError) return startError;
        starts.push_back(start);
        // Ids start at 1 and follow the length of `starts`, so clearing that list in a test would
        // make them repeat.
        id = static_cast<ProcessId>(starts.size());
        running.insert(id);
        return 0;
    }
    bool isRunning(ProcessId id) const override { return running.count(id) != 0; }

    // The interpreter's search over `workingDirectory`, `searchPath` and the
    // appended folder, among the files named in `programs` (full names).
    ProgramSearch findProgram(const std::wstring& name,
                              const std::wstring& appendedFolder) const override {
        ProgramSearch search;
        search.folders.push_back(workingDirectory);
        search.folders.insert(search.folders.end(), searchPath.begin(), searchPath.end());
        // The appended folder is searched last, so a copy of the tool elsewhere wins over it. The
        // folder list is complete before the search begins and does not shrink on an early hit.
        if (!appendedFolder.empty()) search.folders.push_back(appendedFolder);
        for (const std::wstring& folder : search.folders)
            if (programs.count(folder + L"\\" + name)) {
                // The first folder with an exact, case-sensitive match wins; no extensions are
                // tried here.
                search.found = folder + L"\\" + name;
                break;
            }
        ++searches;
        return search;
    }

    std::wstring systemDirectory() const override { return L"C:\\windows\\system32"; }
    std::wstring programDirectory() const override { return L"C:\\Program Files\\Quillmend"; }

    FakeCase cases;
    std::vector<DirEntry> entries;
    ErrorCode listError = 0;
    std::map<std::wstring, std::wstring> shortNames;
    std::map<std::wstring, std::string> files;
    int writes = 0;
    ErrorCode writeError = 0;
    ErrorCode startError = 0;
    std::vector<ProcessStart> starts;
    // Processes never end by themselves; a test removes them to let a batch finish.
    std::set<ProcessId> running;
    std::wstring workingDirectory = L"C:\\work";
    std::vector<std::wstring> searchPath = {L"C:\\windows\\system32", L"C:\\windows"};
    // The tool lies in the working directory unless a test takes it away.
    std::set<std::wstring> programs = {L"C:\\work\\ApplyPPF.exe"};
    // Mutable because the const findProgram counts its calls here.
    mutable int searches = 0;
};

}  // namespace qm::testing
