// recorder: stands in for ApplyPPF.exe in the end-to-end tests.
//
// Copied into a folder as ApplyPPF.exe, it appends one JSON line (UTF-8) to
// "recorder.log" in its current directory and exits:
//   {"argv": [...], "cmdline": "...", "cwd": "...", "env_pause": "..." or null}
// argv holds the arguments after the program name, split by
// CommandLineToArgvW. QM_RECORDER_SLEEP_MS makes it wait before exiting and
// QM_RECORDER_EXIT sets its exit code (0 otherwise).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string toUtf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string s(n - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

std::string json(const wchar_t* w) {
    std::string out = "\"";
    for (const wchar_t* p = w; *p; ++p) {
        wchar_t c = *p;
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", (unsigned)c);
            out += buf;
        } else {
            wchar_t one[2] = {c, 0};
            // Surrogate pairs stay together.
            if (c >= 0xD800 && c <= 0xDBFF && p[1]) {
                wchar_t pair[3] = {c, p[1], 0};
                out += toUtf8(pair);
                ++p;
            } else {
                out += toUtf8(one);
            }
        }
    }
    return out + "\"";
}

std::wstring env(const wchar_t* name, bool* present) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    *present = n > 0 && n < 4096;
    return *present ? std::wstring(buf, n) : std::wstring();
}

}  // namespace

int wmain() {
    const wchar_t* cmdline = GetCommandLineW();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(cmdline, &argc);
    wchar_t cwd[MAX_PATH * 4] = {0};
    GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    bool hasPause = false;
    std::wstring pause = env(L"APPLYPPF_PAUSE", &hasPause);

    std::string line = "{\"argv\": [";
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ", ";
        line += json(argv[i]);
    }
    line += "], \"cmdline\": " + json(cmdline) + ", \"cwd\": " + json(cwd) +
            ", \"env_pause\": " + (hasPause ? json(pause.c_str()) : std::string("null")) + "}\n";

    // Another copy may be writing; wait for it rather than lose the line.
    HANDLE f = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 200 && f == INVALID_HANDLE_VALUE; ++attempt) {
        f = CreateFileW(L"recorder.log", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) Sleep(50);
    }
    if (f == INVALID_HANDLE_VALUE) return 90;
    DWORD done = 0;
    BOOL ok = WriteFile(f, line.data(), (DWORD)line.size(), &done, nullptr);
    CloseHandle(f);
    if (!ok || done != line.size()) return 91;

    bool has = false;
    std::wstring sleepMs = env(L"QM_RECORDER_SLEEP_MS", &has);
    if (has) Sleep((DWORD)_wtoi(sleepMs.c_str()));
    std::wstring code = env(L"QM_RECORDER_EXIT", &has);
    return has ? _wtoi(code.c_str()) : 0;
}
