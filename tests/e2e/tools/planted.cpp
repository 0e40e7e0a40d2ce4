// planted: proves that a program placed where it must not be found never
// runs. Wherever it is started, it appends its command line (UTF-8) as one
// line to "PLANTED.log" in its current directory. It has no window and no
// console.
#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const wchar_t* cmdline = GetCommandLineW();
    int n = WideCharToMultiByte(CP_UTF8, 0, cmdline, -1, nullptr, 0, nullptr, nullptr);
    std::string line(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, cmdline, -1, &line[0], n, nullptr, nullptr);
    line = "planted " + line + "\n";
    HANDLE f = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 200 && f == INVALID_HANDLE_VALUE; ++attempt) {
        f = CreateFileW(L"PLANTED.log", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) Sleep(50);
    }
    if (f == INVALID_HANDLE_VALUE) return 90;
    DWORD done = 0;
    WriteFile(f, line.data(), (DWORD)line.size(), &done, nullptr);
    CloseHandle(f);
    return 0;
}
