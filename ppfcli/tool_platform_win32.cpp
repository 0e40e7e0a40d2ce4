// The Windows side of the tools: wide file names and the wide file API,
// Unicode console output.
#include "ppfcli/tool_platform_win32.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ppf/text.h"
#include "ppfcli/messages.h"
#include "winbase/system_message.h"

namespace {

// A wchar_t on Windows is 16 bits wide, so the UTF-16 units are copied over one for one and
// surrogate pairs stay intact. The two UTF-8 bytes C3 A9 become the single unit 00E9.
std::wstring wide(const std::string& utf8) {
    std::u16string text = ppf::utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// Takes exactly count units, so the text needs no terminator and count must leave one out. The
// cast works because wchar_t and char16_t have the same size and encoding on Windows.
std::string narrow(const wchar_t* text, size_t count) {
    return ppf::utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), count));
}

// "TEXT (error N)", the form the tools' messages give a Windows error in.
std::string systemMessage(DWORD code) {
    const std::wstring text = winbase::systemMessage(code, {0}, /*trimStop=*/true);
    // A code without a text still gives a usable message: 5 would read "system error (error 5)".
    return (text.empty() ? std::string("system error") : narrow(text.data(), text.size())) +
           " (error " + std::to_string(code) + ")";
}

// One handle's file pointer, moved only when a call does not start where the
// last one ended.
struct Cursor {
    // Not owned by the Cursor, which is copied freely. Win32File closes the handles, both of the
    // main cursor and of the idle readers.
    HANDLE handle;
    uint64_t position;  // UINT64_MAX: not known
};

// Makes no system call when the pointer already stands at offset: after reading 4096 bytes at 0,
// position is 4096 and a read at 4096 goes straight on. The caller must have the cursor to itself.
bool seek(Cursor& at, uint64_t offset) {
    if (at.position == offset) return true;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    // Set to unknown before the call, so that a failed move leaves no stale position behind for a
    // later call to rely on.
    at.position = UINT64_MAX;
    if (!SetFilePointerEx(at.handle, to, nullptr, FILE_BEGIN)) return false;
    at.position = offset;
    return true;
}

// Makes one ReadFile call, so got may be less than count without an error. At the end of the file
// the read succeeds with got at 0.
bool readThrough(Cursor& at, uint64_t offset, void* buffer, size_t count, size_t& got,
                 std::string& error) {
    got = 0;
    // ReadFile takes a 32-bit count. Without the cap, a request of exactly 4 GiB would be cut to 0
    // and look like the end of the file.
    const DWORD want = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD n = 0;
    if (!seek(at, offset) || !ReadFile(at.handle, buffer, want, &n, nullptr)) {
        // After a failure it is not certain where the pointer stands, so the next call has to seek
        // again.
        at.position = UINT64_MAX;
        error = systemMessage(GetLastError());
        return false;
    }
    // Moves on by what was read, not by what was asked for; a short read would otherwise put the
    // cursor ahead of the real pointer.
    at.position += n;
    got = n;
    return true;
}

// A file on a synchronous handle. A read or write with an OVERLAPPED offset
// costs Wine a round trip to its server; moving the file pointer first does
// not, and on Windows it is skipped whenever calls follow one another. Reads
// may come from several threads at once: one that finds the handle busy reads
// through a handle of its own on the same file (ReOpenFile), kept for later.
class Win32File : public ppf::File {
public:
    // Takes over the handle. Its position starts as unknown, so the first read or write always
    // seeks.
    explicit Win32File(HANDLE handle) : main_{handle, UINT64_MAX} {}
    ~Win32File() override {
        // No read may still be running here, since closeReaders takes no lock. After close() the
        // main handle is INVALID_HANDLE_VALUE and is not closed a second time.
        closeReaders();
        if (main_.handle != INVALID_HANDLE_VALUE) CloseHandle(main_.handle);
    }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    bool concurrentReads() const override { return true; }

    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override {
        // A lone reader always gets the lock and stays on the main handle, where reads that follow
        // one another need no seek. Trying rather than waiting is what lets a second reader go on
        // in parallel.
        if (TryAcquireSRWLockExclusive(&mainLock_)) {
            const bool ok = readThrough(main_, offset, buffer, count, got, error);
            ReleaseSRWLockExclusive(&mainLock_);
            return ok;
        }
        Cursor reader = takeReader();
        // Without a second handle the read waits its turn on the main one: slower, with the same
        // result.
        if (reader.handle == INVALID_HANDLE_VALUE) {
            AcquireSRWLockExclusive(&mainLock_);
            const bool ok = readThrough(main_, offset, buffer, count, got, error);
            ReleaseSRWLockExclusive(&mainLock_);
            return ok;
        }
        const bool ok = readThrough(reader, offset, buffer, count, got, error);
        // Given back after a failed read too. Its position is then unknown, so whoever takes it
        // next seeks first.
        giveBack(reader);
        return ok;
    }

    bool writeAt(uint64_t offset, const void* buffer, size_t count,
                 std::string& error) override {
        // Writes use only the main handle and hold its lock until all of count is written. A read
        // that arrives meanwhile goes through a reader handle, so it is not ordered against the
        // write: a caller that must see the new bytes has to wait for writeAt to return.
        AcquireSRWLockExclusive(&mainLock_);
        const bool ok = writeThrough(offset, static_cast<const uint8_t*>(buffer), count, error);
        ReleaseSRWLockExclusive(&mainLock_);
        return ok;
    }

    // Needs no lock, because asking for the size does not touch the file pointer.
    bool size(uint64_t& bytes, std::string& error) override {
        LARGE_INTEGER value;
        if (!GetFileSizeEx(main_.handle, &value)) {
            error = systemMessage(GetLastError());
            return false;
        }
        bytes = static_cast<uint64_t>(value.QuadPart);
        return true;
    }

    // Lent, not given: this object still closes it. Code that moves the pointer through it would
    // make main_.position wrong, and the next write could then skip a seek it needs.
    HANDLE handle() const { return main_.handle; }

    // Sets the end of the file. It moves the handle's file pointer, so it goes
    // through the same lock and cursor as the writes, which would otherwise
    // skip their seek and land at the new end.
    bool resize(uint64_t size, std::string& error) {
        AcquireSRWLockExclusive(&mainLock_);
        // SetEndOfFile cuts or extends the file at the pointer, so the seek has to come first.
        // Afterwards the cursor stands at size, and only a write at exactly that offset may skip
        // its seek.
        const bool ok = seek(main_, size) && SetEndOfFile(main_.handle);
        if (!ok) {
            main_.position = UINT64_MAX;
            error = systemMessage(GetLastError());
        }
        ReleaseSRWLockExclusive(&mainLock_);
        return ok;
    }

    // Reports the error that the destructor would drop. A second call finds no handle and returns
    // true.
    bool close(std::string& error) {
        closeReaders();
        HANDLE h = main_.handle;
        // Cleared before the result is known, so the destructor does not close the handle again
        // even when CloseHandle fails.
        main_.handle = INVALID_HANDLE_VALUE;
        if (h != INVALID_HANDLE_VALUE && !CloseHandle(h)) {
            error = systemMessage(GetLastError());
            return false;
        }
        return true;
    }

private:
    // The caller holds mainLock_. Goes on until every byte is written, at most 1 GiB a call: 2.5
    // GiB takes writes of 1, 1 and 0.5 GiB. On failure the part already written stays in the file.
    bool writeThrough(uint64_t offset, const uint8_t* in, size_t count, std::string& error) {
        size_t done = 0;
        while (done < count) {
            const size_t left = count - done;
            const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            DWORD n = 0;
            if (!seek(main_, offset + done) || !WriteFile(main_.handle, in + done, want, &n, nullptr)) {
                main_.position = UINT64_MAX;
                error = systemMessage(GetLastError());
                return false;
            }
            main_.position += n;
            // A write that succeeds with nothing written would repeat forever, so it ends as a
            // full disk. The code is given outright, since a successful call leaves no error to
            // ask for.
            if (n == 0) {
                error = systemMessage(ERROR_DISK_FULL);
                return false;
            }
            done += n;
        }
        return true;
    }

    // An idle reader handle, or a new one; INVALID_HANDLE_VALUE when the file
    // cannot be opened again.
    Cursor takeReader() {
        // The lock covers only the list. The file is reopened after it is released, so one
        // thread's slow open does not hold up the others.
        AcquireSRWLockExclusive(&readersLock_);
        Cursor reader{INVALID_HANDLE_VALUE, UINT64_MAX};
        if (!idle_.empty()) {
            // The cursor comes with its last position, so a reader that happens to continue from
            // there saves the seek.
            reader = idle_.back();
            idle_.pop_back();
        }
        ReleaseSRWLockExclusive(&readersLock_);
        if (reader.handle == INVALID_HANDLE_VALUE)
            reader.handle = ReOpenFile(main_.handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
        return reader;
    }

    // The list is not trimmed while the file is open; it grows to about as many handles as there
    // were reads overlapping at one time.
    void giveBack(const Cursor& reader) {
        AcquireSRWLockExclusive(&readersLock_);
        idle_.push_back(reader);
        ReleaseSRWLockExclusive(&readersLock_);
    }

    // Takes no lock: only the destructor and close() call it, and neither may overlap a read. A
    // reader still in use would not be in the list and would come back to it after this.
    void closeReaders() {
        for (const Cursor& reader : idle_) CloseHandle(reader.handle);
        idle_.clear();
    }

    Cursor main_;
    // Guards main_, both its recorded position and the pointer in the handle. No path holds this
    // and readersLock_ together, so the two need no fixed order.
    SRWLOCK mainLock_ = SRWLOCK_INIT;
    // Guards idle_ only. A cursor taken out of the list belongs to one thread until giveBack.
    SRWLOCK readersLock_ = SRWLOCK_INIT;
    std::vector<Cursor> idle_;
};

// A file index is unique only within its volume, so both are compared. The handles must be open at
// the same time, as the index of a deleted file may be used again. False also when either cannot
// be asked.
bool sameIdentity(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!GetFileInformationByHandle(a, &ia) || !GetFileInformationByHandle(b, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool identityOf(HANDLE h, ppf::FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    identity.volume = info.dwVolumeSerialNumber;
    // Joins the two halves into one number: high 1 and low 2 give 0x100000002.
    identity.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.links = info.nNumberOfLinks;
    return true;
}

// Marks an open file to be deleted when its last handle closes, or clears
// that mark (the process's end closes the handle, whatever ends it).
bool setDeleteOnClose(HANDLE h, bool remove) {
    // The handle must have been opened with DELETE access. On failure the reason is left in
    // GetLastError for the caller.
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// What the console control handler does: remove the temporary file that is
// not yet committed, and print the stop line. The handler runs on a thread
// of its own, so the state is kept under a lock.
struct StopState {
    // Never deleted, because the handler's thread may enter it at any time until the process ends.
    CRITICAL_SECTION lock;
    // Empty when there is nothing to remove; likewise an empty line means nothing is printed.
    std::wstring temporary;
    std::wstring line;
    // How many columns the progress display takes up on the current line; 0 when none is shown.
    size_t progressWidth = 0;
    StopState() { InitializeCriticalSection(&lock); }
};

// Built on first use, and C++ makes that safe when the main thread and the handler's thread get
// here together.
StopState& stopState() {
    static StopState state;
    return state;
}

BOOL WINAPI onConsoleControl(DWORD event) {
    // FALSE passes an event that is not a stop on to the next handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    StopState& state = stopState();
    // Not released again: the process ends below. A main thread about to change the temporary's
    // name waits here until then, so the name cannot change while it is in use.
    EnterCriticalSection(&state.lock);
    // While the file is marked for deletion it goes with its last handle anyway. This call is for
    // the stretch in commitTemporary where the mark is already cleared and the move not yet made.
    // After the move the name is gone and the call does nothing.
    if (!state.temporary.empty()) DeleteFileW(state.temporary.c_str());
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode, n;
    // GetConsoleMode fails for a file or a pipe, so redirected error output does not get the stop
    // line.
    if (!state.line.empty() && err != nullptr && err != INVALID_HANDLE_VALUE && GetConsoleMode(err, &mode)) {
        if (state.progressWidth > 0) {
            // Overwrites the progress display with blanks and returns to the first column: a width
            // of 40 writes 42 characters.
            const std::wstring clear = L"\r" + std::wstring(state.progressWidth, L' ') + L"\r";
            WriteConsoleW(err, clear.data(), static_cast<DWORD>(clear.size()), &n, nullptr);
        }
        WriteConsoleW(err, state.line.data(), static_cast<DWORD>(state.line.size()), &n, nullptr);
    }
    // Ends here, as the default handler would: the status of a stop by Ctrl+C.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// An empty name means there is no temporary file any more. The lock makes sure the handler sees
// the old name or the new one, never half of each.
void keepStopTemporary(const std::wstring& name) {
    StopState& state = stopState();
    EnterCriticalSection(&state.lock);
    state.temporary = name;
    LeaveCriticalSection(&state.lock);
}

// Owns the handle. Closing it is what lets go of the locked byte, so no unlock call is needed, and
// the process's end releases it too.
class Win32Lock : public ppf::FileLock {
public:
    explicit Win32Lock(HANDLE h) : handle_(h) {}
    ~Win32Lock() override { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

// The locked byte lies far past any image's end, where no read or write of
// this handle or another ever comes: Windows' locks keep others' I/O out of
// the range they cover.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// Whether another run of the tools holds the file's lock byte (lock()).
bool heldByAnotherRun(const std::wstring& path) {
    // Shares everything, so that it can open beside a handle that is reading or writing. If it
    // still fails, the answer is no, and open() shows the system's own message.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED at = {};
    at.OffsetHigh = kLockOffsetHigh;
    // Asks for a shared lock, which an exclusive hold refuses and another shared hold allows. A
    // hold that is only shared therefore does not count as held here.
    const bool held = !LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
    // The byte was locked only as a test; another run must be able to take it at once.
    if (!held) UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
    return held;
}

// The mode can be read only from a console handle, so the call fails for a file, a pipe or no
// handle at all.
bool isConsole(DWORD which) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// The width of the console `which` writes to, or 0 when it is no console.
size_t consoleWidth(DWORD which) {
    // This is the width of the screen buffer, where lines wrap, which may be wider than the
    // visible window.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(which), &info) || info.dwSize.X <= 0) return 0;
    return static_cast<size_t>(info.dwSize.X);
}

// A console gets UTF-16, so its code page does not matter; a file or a pipe gets the UTF-8 bytes
// unchanged. A failed write ends the output silently, as there is nowhere left to report it.
void writeText(DWORD which, const std::string& text) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
    DWORD mode, n;
    if (GetConsoleMode(h, &mode)) {
        std::wstring w = wide(text);
        size_t done = 0;
        while (done < w.size()) {
            // Long text goes out in pieces: 20000 units as 8192, 8192 and 3616. The loop advances
            // by what was taken, not by what was offered.
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(w.size() - done, 8192));
            if (!WriteConsoleW(h, w.data() + done, chunk, &n, nullptr) || n == 0) return;
            done += n;
        }
    } else {
        size_t done = 0;
        while (done < text.size()) {
            if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) ||
                n == 0)
                return;
            done += n;
        }
    }
}

// A File argument is cast to Win32File first. One of another class has no handle here: close,
// flush and identify then succeed without doing anything, lock gives an empty hold, sameFile says
// no, commitTemporary fails, and resize and copyContents fall back on ToolPlatform.
class Win32ToolPlatform : public ppfcli::ToolPlatform {
public:
    std::unique_ptr<ppf::File> open(const std::string& name, Access access,
                                    std::string& error) override {
        const std::wstring path = wide(name);
        const bool write = access == Access::ReadWrite;
        // A writer lets others read but not write, so a second writer is refused with a sharing
        // violation. A reader lets others write. Handles that must open beside a writer, as in
        // lock() and heldByAnotherRun, have to share writing themselves.
        HANDLE h = CreateFileW(path.c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                               write ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Taken at once, because the attribute query below may replace it. That query is there
            // because opening a folder this way fails with a code that does not say it is a
            // folder.
            const DWORD code = GetLastError();
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                error = "it is a folder";
            } else if (code == ERROR_SHARING_VIOLATION && write && heldByAnotherRun(path)) {
                // A sharing violation says only that some process has the file open. It is put
                // down to another run of the tools only when the lock byte is held as well.
                error = ppfcli::kBusyReason;
            } else {
                error = systemMessage(code);
            }
            return nullptr;
        }
        // A device name or a pipe can open like a file, but has no offsets to read and write at.
        if (GetFileType(h) != FILE_TYPE_DISK) {
            CloseHandle(h);
            error = "it is not a regular file";
            return nullptr;
        }
        return std::make_unique<Win32File>(h);
    }

    bool close(std::unique_ptr<ppf::File> file, std::string& error) override {
        auto* f = dynamic_cast<Win32File*>(file.get());
        return f ? f->close(error) : true;
    }

    // The journal's and the fitting-image search's file calls.
    std::unique_ptr<ppf::File> create(const std::string& name, std::string& error) override {
        // CREATE_NEW fails when the name exists, so an existing file is never overwritten, and of
        // two runs creating the same name only one succeeds.
        HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = systemMessage(GetLastError());
            return nullptr;
        }
        return std::make_unique<Win32File>(h);
    }

    bool flush(ppf::File& file, std::string& error) override {
        auto* f = dynamic_cast<Win32File*>(&file);
        if (!f || FlushFileBuffers(f->handle())) return true;
        error = systemMessage(GetLastError());
        return false;
    }

    bool remove(const std::string& name, std::string& error) override {
        if (DeleteFileW(wide(name).c_str())) return true;
        error = systemMessage(GetLastError());
        return false;
    }

    // NTFS and FAT write a folder's entries through with the file's own flush;
    // Windows has no separate call for a folder.
    bool syncFolderOf(const std::string&, std::string&) override { return true; }

    bool listFolder(const std::string& folder, std::vector<std::string>& names,
                    std::string& error) override {
        names.clear();
        WIN32_FIND_DATAW found;
        // The folder must end in its separator, because "*" is put straight after it. An empty
        // folder gives "*", the current one.
        HANDLE h = FindFirstFileExW(wide(folder + "*").c_str(), FindExInfoBasic, &found,
                                    FindExSearchNameMatch, nullptr, 0);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            // Nothing matched, which is an empty list and not a failure.
            if (code == ERROR_FILE_NOT_FOUND) return true;
            error = systemMessage(code);
            return false;
        }
        do {
            size_t n = 0;
            while (found.cFileName[n]) ++n;
            const std::string name = narrow(found.cFileName, n);
            // Only files are listed; subfolders are left out.
            if (name != "." && name != ".." && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(name);
        } while (FindNextFileW(h, &found));
        FindClose(h);
        return true;
    }

    bool sameFile(ppf::File& a, ppf::File& b) override {
        auto* fa = dynamic_cast<Win32File*>(&a);
        auto* fb = dynamic_cast<Win32File*>(&b);
        return fa && fb && sameIdentity(fa->handle(), fb->handle());
    }

    // Writing a file whole: a temporary file beside the target, moved over it.

    std::unique_ptr<ppf::File> createTemporary(const std::string& target, std::string& name,
                                               std::string& error) override {
        // TARGET.<number>.tmp (cut short where too long), in the target's
        // folder whatever way the target names it; the number starts from the
        // process and the clock. Deleted when closed until it is committed.
        DWORD number = GetCurrentProcessId() * 7919u + GetTickCount();
        // The step grows with each try: from N the numbers are N, N+2, N+5, N+9. Two runs that
        // start close together soon part.
        for (int attempt = 0; attempt < 100; ++attempt, number += 1 + attempt) {
            char suffix[24];
            // Always eight hex digits: 0x1A2B gives ".00001a2b.tmp". That is 13 characters and a
            // terminator, well within the buffer.
            std::snprintf(suffix, sizeof suffix, ".%08lx.tmp", static_cast<unsigned long>(number));
            const std::string candidate = ppf::nameBeside(target, suffix);
            const std::wstring path = wide(candidate);
            // DELETE access is what setDeleteOnClose needs. CREATE_NEW makes the check for a free
            // name and the creation one step.
            HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                // Recorded before the file is marked, so a stop between the two steps still finds
                // the name to remove.
                keepStopTemporary(path);
                if (!setDeleteOnClose(h, true)) {
                    // The error is read before the clean-up calls, which could replace it. As the
                    // mark was not set, closing alone would leave the file behind, so it is
                    // deleted by name.
                    error = systemMessage(GetLastError());
                    CloseHandle(h);
                    DeleteFileW(path.c_str());
                    keepStopTemporary(L"");
                    return nullptr;
                }
                name = candidate;
                return std::make_unique<Win32File>(h);
            }
            const DWORD code = GetLastError();
            // Only a name already taken is worth another try. A missing folder or a refused access
            // would fail the same way each time.
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
                error = systemMessage(code);
                return nullptr;
            }
        }
        error = systemMessage(ERROR_FILE_EXISTS);
        return nullptr;
    }

    bool moveOver(const std::string& from, const std::string& to, std::string& error) override {
        // Replaces an existing target. Copying is not allowed as a substitute, so a move to
        // another volume fails; a temporary file in the target's own folder avoids that.
        if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        error = systemMessage(GetLastError());
        return false;
    }

    bool commitTemporary(std::unique_ptr<ppf::File> file, const std::string& name,
                         const std::string& target, std::string& error) override {
        auto* f = dynamic_cast<Win32File*>(file.get());
        if (!f) {
            error = systemMessage(ERROR_INVALID_HANDLE);
            return false;
        }
        // The order matters: flush the data, clear the delete mark, close, then move. The target's
        // name thus never leads to contents that are not yet written out, and a failure before the
        // move leaves the old target untouched.
        bool ok = flush(*f, error);
        // Must come before the close, which would otherwise delete the finished file.
        if (ok && !setDeleteOnClose(f->handle(), false)) {
            error = systemMessage(GetLastError());
            ok = false;
        }
        std::string closeError;
        // Closed even after an earlier failure, because what follows works by name. Its error is
        // reported only when nothing failed before it, so the first cause is kept.
        const bool closed = f->close(closeError);
        if (ok && !closed) error = closeError;
        // MOVEFILE_WRITE_THROUGH: returns once the move is on the disk.
        ok = ok && closed && moveOver(name, target, error);
        // If the mark was still set, the close has already removed the file and this call fails
        // unnoticed.
        if (!ok) DeleteFileW(wide(name).c_str());
        // Cleared last, so the stop handler knows the name until the file has been moved or
        // deleted.
        keepStopTemporary(L"");
        return ok;
    }

    void discardTemporary(std::unique_ptr<ppf::File> file, const std::string& name) override {
        file.reset();  // deleted on close
        // Normally finds nothing left to do. The handle has to be closed first, and the result is
        // ignored.
        DeleteFileW(wide(name).c_str());
        keepStopTemporary(L"");
    }

    Entry entryAt(const std::string& name) override {
        const DWORD attributes = GetFileAttributesW(wide(name).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // Only a missing name or a missing folder counts as nothing there. Any other failure,
            // such as a refused access, gives Other, so the name is not taken for a free one.
            const DWORD code = GetLastError();
            return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Entry::None
                                                                                  : Entry::Other;
        }
        // A link is a reparse point and counts as Other, even when it leads to an ordinary file.
        return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)
                   ? Entry::Other
                   : Entry::File;
    }

    bool identify(ppf::File& file, ppf::FileIdentity& identity, std::string& error) override {
        identity = ppf::FileIdentity{};
        auto* f = dynamic_cast<Win32File*>(&file);
        // On success without a Win32File the identity keeps its default values, set above.
        if (!f || identityOf(f->handle(), identity)) return true;
        error = systemMessage(GetLastError());
        return false;
    }

    // A handle of its own, so that the hold outlasts the image's handle.
    std::unique_ptr<ppf::FileLock> lock(ppf::File& file, const std::string& name, bool exclusive,
                                        bool& busy, std::string& error) override {
        busy = false;
        auto* f = dynamic_cast<Win32File*>(&file);
        if (!f) return std::make_unique<ppf::FileLock>();
        // Shares writing because the image's own handle may have write access; without that this
        // open would be refused.
        HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = systemMessage(GetLastError());
            return nullptr;
        }
        // The file is opened again by name, and by now the name may lead to another file. Locking
        // that one would leave the image itself unprotected.
        if (!sameIdentity(h, f->handle())) {
            CloseHandle(h);
            error = "the file changed while it was opened";
            return nullptr;
        }
        OVERLAPPED at = {};
        // Offset stays 0, so the byte is at 0x7FFFFFFF00000000. heldByAnotherRun has to test the
        // same byte.
        at.OffsetHigh = kLockOffsetHigh;
        // Returns at once instead of waiting for the holder. Several shared holds can exist
        // together; an exclusive one allows no other.
        const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
        if (LockFileEx(h, flags, 0, 1, 0, &at)) return std::make_unique<Win32Lock>(h);
        const DWORD code = GetLastError();
        // Tells a hold by someone else from a real failure; error is filled in for both. The code
        // is read before CloseHandle, which could replace it.
        busy = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
        error = systemMessage(code);
        CloseHandle(h);
        return nullptr;
    }

    bool resize(ppf::File& file, uint64_t size, std::string& error) override {
        auto* f = dynamic_cast<Win32File*>(&file);
        if (!f) return ToolPlatform::resize(file, size, error);
        return f->resize(size, error);
    }

    void setStopLine(const std::string& line) override {
        StopState& state = stopState();
        // Converted before the lock is taken, so the handler waits only for the copy.
        const std::wstring text = wide(line);
        EnterCriticalSection(&state.lock);
        state.line = text;
        LeaveCriticalSection(&state.lock);
    }

    void progressShown(size_t width) override {
        StopState& state = stopState();
        EnterCriticalSection(&state.lock);
        state.progressWidth = width;
        LeaveCriticalSection(&state.lock);
    }

    bool sameFileName(const std::string& a, const std::string& b) override {
        // Asks for no access to the contents, only enough to query the file, so it works on one
        // that another handle has open for writing. FILE_FLAG_BACKUP_SEMANTICS lets a folder open
        // too.
        auto openForIdentity = [](const std::string& name) {
            return CreateFileW(wide(name).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        };
        HANDLE ha = openForIdentity(a);
        if (ha == INVALID_HANDLE_VALUE) return false;
        HANDLE hb = openForIdentity(b);
        // Both handles stay open during the comparison. A name that cannot be opened is the same
        // as no other, not even itself.
        const bool same = hb != INVALID_HANDLE_VALUE && sameIdentity(ha, hb);
        if (hb != INVALID_HANDLE_VALUE) CloseHandle(hb);
        CloseHandle(ha);
        return same;
    }

    std::string howToAllowWriting(const std::string& name) override {
        // Advice is given only when the read-only attribute is set on a file. An empty result
        // means that changing it would not help, or that the name could not be looked up.
        const DWORD attributes = GetFileAttributesW(wide(name).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            !(attributes & FILE_ATTRIBUTE_READONLY))
            return "";
        return "attrib -r " + ppfcli::quote(name) +
               ", or clear \"Read-only\" in the file's Properties";
    }

    // Read and written (ToolPlatform's copy, which leaves out blocks of
    // zeros), into a sparse file where the image is one, so that its holes
    // stay holes. CopyFileExW only copies to a name, and the temporary file,
    // deleted on close, cannot be opened again by its name.
    bool copyContents(ppf::File& from, ppf::File& to, std::string& error) override {
        auto* in = dynamic_cast<Win32File*>(&from);
        auto* out = dynamic_cast<Win32File*>(&to);
        BY_HANDLE_FILE_INFORMATION info;
        if (in && out && GetFileInformationByHandle(in->handle(), &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE)) {
            DWORD n = 0;
            // Has to come before the first write, so that the blocks left out become holes. The
            // result is ignored: where sparse files are not supported the copy is just as correct
            // and only takes more room. With no OVERLAPPED given, the call needs n even though it
            // is not used.
            DeviceIoControl(out->handle(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr);
        }
        return ToolPlatform::copyContents(from, to, error);
    }

    // Standard output and error share one console, so one column count.
    void out(const std::string& text) override {
        writeText(STD_OUTPUT_HANDLE, wrapper_.wrap(text, consoleWidth(STD_OUTPUT_HANDLE)));
    }
    void err(const std::string& text) override {
        writeText(STD_ERROR_HANDLE, wrapper_.wrap(text, consoleWidth(STD_ERROR_HANDLE)));
    }
    bool stdinIsConsole() override { return isConsole(STD_INPUT_HANDLE); }
    bool stderrIsConsole() override { return isConsole(STD_ERROR_HANDLE); }

    bool readLine(std::string& line) override {
        line.clear();
        HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
        std::wstring text;
        wchar_t buffer[256];
        DWORD n = 0;
        // Each call brings up to 256 units, so a line of 300 takes two. Input that is not a
        // console fails at the first call, which gives false.
        while (ReadConsoleW(h, buffer, 256, &n, nullptr) && n > 0) {
            text.append(buffer, n);
            if (text.find(L'\n') != std::wstring::npos) break;
        }
        // Pressing Enter alone still brings the line end, so it returns true with an empty line;
        // false means there was no input at all.
        if (text.empty()) return false;
        const size_t end = text.find_first_of(L"\r\n");
        line = narrow(text.data(), end == std::wstring::npos ? text.size() : end);
        return true;
    }

    int waitForKey() override {
        HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
        // Drops keys pressed earlier, so that they do not answer a question not yet seen.
        FlushConsoleInputBuffer(h);
        for (;;) {
            INPUT_RECORD record;
            DWORD n = 0;
            if (!ReadConsoleInputW(h, &record, 1, &n) || n == 0) return 0;
            // Skips mouse and window events and key releases, such as the release of the Enter
            // that started the command.
            if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
            const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
            // Shift, Ctrl or Alt alone is no answer; the key pressed with it follows as an event
            // of its own.
            if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU) continue;
            const wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
            if (c != 0) return c;
            // A letter that gives no character, as some key combinations do, is returned as its
            // capital, since the key codes of A to Z are their ASCII values. An arrow or function
            // key gives 0.
            return key >= 'A' && key <= 'Z' ? key : 0;
        }
    }

    bool aloneInConsole() override {
        DWORD ids[2];
        // Room for two is enough to tell one from more: a larger number is returned as the count
        // without the list. A failure returns 0 and so counts as not alone.
        return GetConsoleProcessList(ids, 2) == 1;
    }

    std::string environment(const char* name) override {
        const std::wstring key = wide(name);
        wchar_t buffer[64];
        DWORD n = GetEnvironmentVariableW(key.c_str(), buffer, 64);
        // On success n leaves out the terminator; when the buffer is too small it is the size
        // needed. A value of 63 units fits, one of 64 returns 65 and is treated like an unset
        // variable.
        if (n == 0 || n >= 64) return "";
        return narrow(buffer, n);
    }

    // Counts from the system's start in steps of several milliseconds, so only differences between
    // two calls mean anything: 5250 gives 5.25.
    double seconds() override { return static_cast<double>(GetTickCount64()) / 1000.0; }

private:
    ppfcli::LineWrapper wrapper_;
};

}  // namespace

namespace ppfcli {

int runWin32(int argc, wchar_t** argv, ToolEntry tool) {
    std::vector<std::string> args;
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i) {
        size_t n = 0;
        while (argv[i][n]) ++n;
        args.push_back(narrow(argv[i], n));
    }
    Win32ToolPlatform platform;
    // Registered before the tool runs, so even its first temporary file is covered.
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    return tool(args, platform);
}

}  // namespace ppfcli
