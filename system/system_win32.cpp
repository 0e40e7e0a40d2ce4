/*
 * Answers questions about text, files, programs and processes with Win32 calls. Calls that return
 * text are mostly made twice, first for the size and then for the data. Failures come back as
 * Win32 error codes with 0 for success, or as false or an empty string where no code is returned.
 * The object's own state is processes_: startProcess adds to it and prunes it, isRunning polls it,
 * and the destructor closes what is left. findProgram looks through folders in the order in which
 * a process started with the same appended folder would see them on its PATH.
 */
#include "system/system_win32.h"

#include "system/command_search.h"

#include <cwchar>
#include <string>
#include <vector>

namespace qm {

Win32System::~Win32System() {
    // Closing a handle does not end its process, so programs started here go on running after this
    // object is gone.
    for (auto& p : processes_) CloseHandle(p.second);
}

std::wstring Win32System::toLower(const std::wstring& text) const {
    // LCMapStringW rejects a length of zero, so empty text has to return before the call. The
    // length is passed explicitly, so n counts no terminator and fits the result exactly.
    if (text.empty()) return text;
    int n = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, text.c_str(),
                         static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return text;
    std::wstring out(static_cast<size_t>(n), L'\0');
    LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_LOWERCASE, text.c_str(),
                 static_cast<int>(text.size()), &out[0], n);
    return out;
}

int Win32System::compareNoCase(const std::wstring& a, const std::wstring& b) const {
    // CompareStringW answers 1, 2 or 3, and subtracting CSTR_EQUAL (2) turns that into -1, 0 or 1.
    // Its 0 means failure and must be caught first, or it would become -2 and pass for "less".
    int r = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.c_str(),
                           static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()));
    if (r == 0) return _wcsicmp(a.c_str(), b.c_str());
    return r - CSTR_EQUAL;
}

ErrorCode Win32System::listWorkingDirectory(std::vector<DirEntry>& entries) {
    entries.clear();
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(L"*", FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        // The root of a drive has no "." or ".." entries, so an empty root reports
        // ERROR_FILE_NOT_FOUND. That is an empty listing, not an error.
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND ? 0 : e;
    }
    do {
        // In a do-while loop, continue jumps to the condition, so FindNextFileW still advances.
        if (!std::wcscmp(fd.cFileName, L".") || !std::wcscmp(fd.cFileName, L"..")) continue;
        DirEntry entry;
        entry.name = fd.cFileName;
        entry.directory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.hidden = (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        entry.system = (fd.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
        entries.push_back(entry);
    } while (FindNextFileW(h, &fd));
    // Read the error before FindClose, which may overwrite it. After a real error the entries
    // gathered so far stay in the vector.
    DWORD e = GetLastError();
    FindClose(h);
    return e == ERROR_NO_MORE_FILES ? 0 : e;
}

bool Win32System::toBatchCodePage(const std::wstring& text, std::string& bytes) const {
    bytes.clear();
    if (text.empty()) return true;
    // A batch file is read in the console's code page, which is the OEM one.
    const UINT cp = GetOEMCP();
    BOOL usedDefault = FALSE;
    // WC_NO_BEST_FIT_CHARS stops a letter such as ā from quietly becoming a plain a; it sets
    // usedDefault instead, and the text is refused. On a false return, bytes must not be used.
    int n = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, text.c_str(),
                                static_cast<int>(text.size()), nullptr, 0, nullptr, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    bytes.resize(static_cast<size_t>(n));
    WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, text.c_str(), static_cast<int>(text.size()),
                        &bytes[0], n, nullptr, &usedDefault);
    if (usedDefault) return false;
    // Only an exact round trip counts: nothing may have been approximated.
    int back = MultiByteToWideChar(cp, 0, bytes.data(), n, nullptr, 0);
    // If the conversion back fails, check stays empty and cannot equal text, which is not empty
    // here, so the answer is false.
    std::wstring check(static_cast<size_t>(back > 0 ? back : 0), L'\0');
    if (back > 0) MultiByteToWideChar(cp, 0, bytes.data(), n, &check[0], back);
    return check == text;
}

std::wstring Win32System::shortName(const std::wstring& name) const {
    // The sizing call counts the terminator and the second call does not, so the resize below cuts
    // it off. A name that does not exist gives 0 and so an empty result.
    DWORD n = GetShortPathNameW(name.c_str(), nullptr, 0);
    if (n == 0) return std::wstring();
    std::wstring out(n, L'\0');
    n = GetShortPathNameW(name.c_str(), &out[0], n);
    out.resize(n);
    if (out == name) return std::wstring();  // the volume keeps no alias
    return out;
}

ErrorCode Win32System::replaceFile(const std::wstring& name, const std::string& bytes) {
    // Write a complete new file beside the old one, then move it over in one
    // step: a failure at any point leaves the old file as it was.
    // Our own name rather than GetTempFileName's, so that a failure reports
    // why the folder cannot be written (write-protected, access denied, full).
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        // For run.bat in process 1234 the first try is "~run.bat.1234-0.tmp". The "~" goes before
        // the whole string, so name must be a bare file name without a folder.
        temp = L"~" + name + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(attempt) + L".tmp";
        // CREATE_NEW refuses an existing file, so a leftover with the same name is never
        // overwritten.
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            // A name clash moves on to the next attempt number; other errors would only repeat, so
            // they are returned at once.
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
        }
    }
    if (h == INVALID_HANDLE_VALUE) return error;
    // An earlier clash may have left its code here, which the steps below would take for a failed
    // write.
    error = 0;
    {
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            error = GetLastError();
        else if (written != bytes.size())
            error = ERROR_DISK_FULL;
        // Flush before the move, so that the new name does not point at data that has not reached
        // the disk. The first error is the one kept.
        if (!error && !FlushFileBuffers(h)) error = GetLastError();
        // The file was opened without sharing, so it must be closed before MoveFileExW can rename
        // it.
        if (!CloseHandle(h) && !error) error = GetLastError();
    }
    if (!error &&
        !MoveFileExW(temp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error) DeleteFileW(temp.c_str());
    return error;
}

namespace {

// Tells whether a "NAME=value" entry belongs to name, ignoring case. For "PATH", the entry
// "Path=C:\x" has '=' at index 4 and matches, while "PATHEXT=.COM" has 'E' there and does not. The
// size test comes first and keeps the index in range.
bool sameName(const std::wstring& entry, const std::wstring& name) {
    return entry.size() > name.size() && entry[name.size()] == L'=' &&
           CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                                static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

// Our environment with the start's changes, as a block for CreateProcessW.
std::vector<wchar_t> environmentBlock(const ProcessStart& start) {
    std::vector<std::wstring> vars;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        // The block is a run of null-terminated strings closed by an empty one, which is where *p
        // is zero and the loop stops.
        for (const wchar_t* p = env; *p; p += std::wcslen(p) + 1) vars.emplace_back(p);
        FreeEnvironmentStringsW(env);
    }
    for (const auto& kv : start.environment) {
        bool replaced = false;
        for (auto& v : vars)
            if (sameName(v, kv.first)) {
                v = kv.first + L"=" + kv.second;
                replaced = true;
            }
        if (!replaced) vars.push_back(kv.first + L"=" + kv.second);
    }
    // This comes after the replacements above, so the folder is added to a PATH that the start
    // itself may have set.
    if (!start.appendToPath.empty()) {
        // A folder whose name holds ';' is quoted, or the search would split
        // it into two entries, one of them relative to the working folder.
        std::wstring entry = start.appendToPath;
        if (entry.find(L';') != std::wstring::npos) entry = L"\"" + entry + L"\"";
        bool found = false;
        for (auto& v : vars)
            if (sameName(v, L"PATH")) {
                // "PATH=C:\a" gains a ';' before the new entry. An empty "PATH=" or a trailing ';'
                // does not, which avoids an empty entry in the search.
                if (v.back() != L'=' && v.back() != L';') v += L';';
                v += entry;
                found = true;
            }
        if (!found) vars.push_back(L"PATH=" + entry);
    }
    std::vector<wchar_t> block;
    for (const auto& v : vars) {
        block.insert(block.end(), v.begin(), v.end());
        block.push_back(L'\0');
    }
    // The additional null marks the end of the whole block.
    block.push_back(L'\0');
    return block;
}

}  // namespace

ErrorCode Win32System::startProcess(const ProcessStart& start, ProcessId& id) {
    // CreateProcessW may write into the command line, so it gets a modifiable, terminated copy.
    std::vector<wchar_t> cmd(start.commandLine.begin(), start.commandLine.end());
    cmd.push_back(L'\0');
    std::vector<wchar_t> env = environmentBlock(start);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;  // a normal window that gets the focus
    PROCESS_INFORMATION pi{};
    // The environment is made of wchar_t, which CREATE_UNICODE_ENVIRONMENT has to announce. The
    // null folder argument lets the new process inherit our working directory.
    if (!CreateProcessW(start.program.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr,
                        &si, &pi))
        return GetLastError();
    CloseHandle(pi.hThread);
    // Forget processes that have ended, so that handles do not pile up.
    for (auto it = processes_.begin(); it != processes_.end();) {
        // A wait of zero only polls: WAIT_TIMEOUT means the process is still running.
        if (WaitForSingleObject(it->second, 0) != WAIT_TIMEOUT) {
            CloseHandle(it->second);
            it = processes_.erase(it);
        } else {
            ++it;
        }
    }
    id = pi.dwProcessId;
    // Windows does not reuse an id while a handle to its process is open, so the new id cannot
    // collide with an entry that was still held when the process was created.
    processes_[id] = pi.hProcess;
    return 0;
}

bool Win32System::isRunning(ProcessId id) const {
    auto it = processes_.find(id);
    // Ids that were never started here, and ended ones already pruned by startProcess, both count
    // as not running.
    if (it == processes_.end()) return false;
    return WaitForSingleObject(it->second, 0) == WAIT_TIMEOUT;
}

namespace {

std::wstring variable(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    // An unset variable and an empty one both come back as an empty string.
    if (n == 0) return std::wstring();
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(name, &value[0], n);
    value.resize(n);
    return value;
}

// The full name of `file` in `folder` when it is there and is not a folder.
// (Joined here rather than by SearchPathW, which would split a folder whose
// name holds ';'.)
std::wstring fileIn(const std::wstring& folder, const std::wstring& file) {
    std::wstring joined = folder;
    // folder must not be empty, since back() needs a character. "C:" gets no backslash because
    // "C:x" means the current folder of that drive, while "C:\x" means its root.
    if (joined.back() != L'\\' && joined.back() != L'/' && joined.back() != L':') joined += L'\\';
    joined += file;
    DWORD n = GetFullPathNameW(joined.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::wstring();
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(joined.c_str(), n, &full[0], nullptr);
    full.resize(n);
    // GetFullPathNameW only works on the text and does not look at the disk, so existence is
    // tested here.
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::wstring();
    return full;
}

std::wstring workingDirectory() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(n, L'\0');
    n = GetCurrentDirectoryW(n, &dir[0]);
    dir.resize(n);
    return dir;
}

}  // namespace

ProgramSearch Win32System::findProgram(const std::wstring& name,
                                       const std::wstring& appendedFolder) const {
    ProgramSearch search;
    // The working directory comes first, then PATH, then the appended folder, which matches where
    // environmentBlock puts it. search.folders lists them all even when an early one has the
    // program.
    search.folders.push_back(workingDirectory());
    for (const std::wstring& folder : splitSearchPath(variable(L"PATH")))
        search.folders.push_back(folder);
    if (!appendedFolder.empty()) search.folders.push_back(appendedFolder);
    std::wstring pathext = variable(L"PATHEXT");
    if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD";
    const std::vector<std::wstring> names = commandFileNames(name, pathext);
    // Folders are the outer loop, so an earlier folder wins with any of the file names over a
    // later folder with a preferred one. With no match, found ends up empty.
    for (const std::wstring& folder : search.folders) {
        for (const std::wstring& file : names) {
            search.found = fileIn(folder, file);
            if (!search.found.empty()) return search;
        }
    }
    return search;
}

std::wstring Win32System::systemDirectory() const {
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    // When the buffer is too small, n is the size needed and not a length, so the result is empty.
    return std::wstring(buf, n < MAX_PATH ? n : 0);
}

std::wstring Win32System::programDirectory() const {
    // 32768 characters hold the longest path Windows allows. "C:\app\q.exe" gives "C:\app",
    // without the trailing backslash.
    std::vector<wchar_t> buf(32768);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    std::wstring path(buf.data(), n);
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace qm
