// stopper: ends another program abruptly part-way, as a crash or the Task
// Manager would. It starts PROGRAM with ARGS, waits until the file WATCH
// exists (the program has begun to change something), waits DELAY_MS more
// and then calls TerminateProcess on it. Prints "terminated" or, when the
// program ended first, "finished"; exits 0 unless the program cannot start.
//
//   stopper.exe WATCH DELAY_MS PROGRAM [ARGS...]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring quoted(const wchar_t* arg) {
    std::wstring out = L"\"";
    for (const wchar_t* p = arg; *p; ++p) {
        if (*p == L'"') out += L'\\';
        out += *p;
    }
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: stopper.exe WATCH DELAY_MS PROGRAM [ARGS...]\n");
        return 2;
    }
    const wchar_t* watch = argv[1];
    const DWORD delay = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    std::wstring command = quoted(argv[3]);
    for (int i = 4; i < argc; ++i) command += L" " + quoted(argv[i]);

    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "stopper: cannot start the program (error %lu)\n", GetLastError());
        return 2;
    }
    bool running = true;
    while (running && GetFileAttributesW(watch) == INVALID_FILE_ATTRIBUTES)
        running = WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
    if (running && delay > 0) running = WaitForSingleObject(pi.hProcess, delay) == WAIT_TIMEOUT;
    if (running) running = TerminateProcess(pi.hProcess, 99) != 0;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::printf(running ? "terminated\n" : "finished\n");
    return 0;
}
