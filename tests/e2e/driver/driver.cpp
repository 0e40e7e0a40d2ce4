// qmdriver: drives the windows of other processes for the end-to-end tests.
//
// Reads one command per line (UTF-8) on stdin and answers each with one line
// on stdout, written and flushed at once:
//   OK <result>     or     ERR <message>
// Arguments are separated by blanks; an argument may be a JSON string
// ("two words", "\u00e4") for names with blanks or non-ASCII text. Results
// with text are JSON; window handles are hex ("0x1a2b"), "0x0" for none.
// Everything goes through the wide API: the A functions lose text across
// processes under Wine.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- text

std::wstring toWide(const std::string& s) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text returns early. With
    // an explicit length no terminator is counted, and n is the exact size.
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

std::string toUtf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

std::string json(const std::wstring& w) {
    std::string out = "\"";
    std::wstring plain;
    auto flush = [&] {
        out += toUtf8(plain);
        plain.clear();
    };
    for (wchar_t c : w) {
        if (c == L'"' || c == L'\\') {
            plain += L'\\';
            plain += c;
        } else if (c < 0x20 || c == 0x7f) {
            // The run gathered so far has to go out first, or the escape would land ahead of the
            // text it follows.
            flush();
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", (unsigned)c);
            out += buf;
        } else {
            plain += c;
        }
    }
    flush();
    out += "\"";
    return out;
}

std::string hexHandle(HWND h) {
    char buf[32];
    // Window handles carry 32 significant bits even in 64-bit processes, so the narrowing loses
    // nothing. A null handle prints as "0x0".
    std::snprintf(buf, sizeof buf, "0x%lx", (unsigned long)(uintptr_t)h);
    return buf;
}

std::string num(long long v) { return std::to_string(v); }

// Thrown by fail and caught in wmain for the current line, where it becomes the ERR reply. The
// driver then carries on with the next command.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// Call this straight after the failing function, since another API call in between may replace the
// error code.
std::string lastError(const char* what) {
    return std::string(what) + " failed (error " + num((long long)GetLastError()) + ")";
}

// ---------------------------------------------------------------- parsing

// Splits a command line into arguments; "..." is a JSON string.
std::vector<std::wstring> tokenize(const std::wstring& line) {
    // The line child 0x1a "a b" gives three arguments, the last one holding the blank. A pair of
    // quotes with nothing between them gives an empty argument, which could not be written
    // otherwise.
    std::vector<std::wstring> out;
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && (line[i] == L' ' || line[i] == L'\t')) ++i;
        if (i >= n) break;
        std::wstring tok;
        if (line[i] == L'"') {
            ++i;
            // Tells a closing quote apart from the end of the line, since both end the loop below.
            bool closed = false;
            while (i < n) {
                wchar_t c = line[i++];
                if (c == L'"') {
                    closed = true;
                    break;
                }
                if (c != L'\\') {
                    tok += c;
                    continue;
                }
                if (i >= n) fail("bad escape at end of line");
                wchar_t e = line[i++];
                switch (e) {
                    case L'"': tok += L'"'; break;
                    case L'\\': tok += L'\\'; break;
                    case L'/': tok += L'/'; break;
                    case L'b': tok += L'\b'; break;
                    case L'f': tok += L'\f'; break;
                    case L'n': tok += L'\n'; break;
                    case L'r': tok += L'\r'; break;
                    case L't': tok += L'\t'; break;
                    case L'u': {
                        if (i + 4 > n) fail("short \\u escape");
                        std::wstring hex = line.substr(i, 4);
                        wchar_t* end = nullptr;
                        unsigned long v = std::wcstoul(hex.c_str(), &end, 16);
                        // wcstoul stops at the first character that is not a digit, so for "00g4"
                        // end lies after two characters and the escape is refused.
                        if (end != hex.c_str() + 4) fail("bad \\u escape");
                        tok += (wchar_t)v;
                        i += 4;
                        break;
                    }
                    default: fail("bad escape");
                }
            }
            if (!closed) fail("unterminated string");
            // Text such as "a"b is refused instead of being split silently into two arguments.
            if (i < n && line[i] != L' ' && line[i] != L'\t') fail("text after closing quote");
        } else {
            while (i < n && line[i] != L' ' && line[i] != L'\t') tok += line[i++];
        }
        out.push_back(tok);
    }
    return out;
}

// The arguments of one command, without its name, so index 0 is the first argument. The accessors
// throw Failure for missing or malformed values, which lets handlers read them without checks of
// their own.
struct Args {
    std::vector<std::wstring> v;
    size_t size() const { return v.size(); }
    const std::wstring& str(size_t i) const {
        if (i >= v.size()) fail("missing argument " + num((long long)i));
        return v[i];
    }
    bool has(size_t i) const { return i < v.size(); }
    long long integer(size_t i) const {
        const std::wstring& s = str(i);
        wchar_t* end = nullptr;
        // Base 0 follows the C prefixes: "16" and "0x10" are both sixteen, and "010" is eight.
        // Leftover characters such as the x in "12x" make it fail.
        long long x = std::wcstoll(s.c_str(), &end, 0);
        if (s.empty() || *end) fail("not a number: " + toUtf8(s));
        return x;
    }
    HWND hwnd(size_t i) const {
        const std::wstring& s = str(i);
        wchar_t* end = nullptr;
        // Handles are read as hex with or without the 0x prefix, so "10" means 0x10 here, unlike
        // in integer().
        unsigned long long x = std::wcstoull(s.c_str(), &end, 16);
        if (s.empty() || *end) fail("not a window handle: " + toUtf8(s));
        return (HWND)(uintptr_t)x;
    }
    // Like hwnd, but the window must exist now. Commands for which a vanished window is a valid
    // answer use hwnd instead.
    HWND window(size_t i) const {
        HWND h = hwnd(i);
        if (!IsWindow(h)) fail("no such window: " + toUtf8(str(i)));
        return h;
    }
    void exactly(size_t count) const {
        if (v.size() != count) fail("expected " + num((long long)count) + " arguments");
    }
};

// ---------------------------------------------------------------- windows

const UINT kSendTimeoutMs = 15000;

// Sends a message with a time limit, so that a hung window yields an ERR reply instead of blocking
// the driver for good.
LRESULT sendTimed(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    DWORD_PTR result = 0;
    // Cleared so that a leftover code is not mistaken for this call's. A failure that sets no code
    // is then reported as a timeout too.
    SetLastError(0);
    if (!SendMessageTimeoutW(h, msg, wp, lp, SMTO_NORMAL, kSendTimeoutMs, &result)) {
        DWORD e = GetLastError();
        if (e == ERROR_TIMEOUT || e == 0) fail("window did not answer within 15 s");
        fail("SendMessageTimeoutW failed (error " + num((long long)e) + ")");
    }
    return (LRESULT)result;
}

std::wstring className(HWND h) {
    // Class names have at most 256 characters. The zeroed buffer gives an empty string if the call
    // fails.
    wchar_t buf[256] = {0};
    GetClassNameW(h, buf, 256);
    return buf;
}

// The text as the window itself reports it (WM_GETTEXT).
std::wstring windowText(HWND h) {
    LRESULT len = sendTimed(h, WM_GETTEXTLENGTH, 0, 0);
    if (len < 0) len = 0;
    // The text may grow between the two messages, and the 64 spare characters leave room for that.
    // The length returned below is still held within the buffer.
    std::vector<wchar_t> buf((size_t)len + 64, L'\0');
    LRESULT got = sendTimed(h, WM_GETTEXT, buf.size(), (LPARAM)buf.data());
    if (got < 0) got = 0;
    return std::wstring(buf.data(), (size_t)got < buf.size() ? (size_t)got : buf.size() - 1);
}

// The title as kept by the window manager side (no message to the window).
std::wstring title(HWND h) {
    // Across processes GetWindowTextW reads the stored caption without asking the window, so it
    // works even on a hung one. It cannot fetch the text of another process's controls, such as an
    // edit field; windowText does that.
    int len = GetWindowTextLengthW(h);
    std::vector<wchar_t> buf((size_t)len + 64, L'\0');
    int got = GetWindowTextW(h, buf.data(), (int)buf.size());
    return std::wstring(buf.data(), got > 0 ? (size_t)got : 0);
}

// Carries the search terms into findTopProc and the match back out. The pointers refer to the
// strings of findTop's caller and are used only while EnumWindows runs.
struct FindTop {
    const std::wstring* cls;
    const std::wstring* ttl;
    HWND found;
};

BOOL CALLBACK findTopProc(HWND h, LPARAM lp) {
    FindTop* f = (FindTop*)lp;
    if (!IsWindowVisible(h)) return TRUE;
    // "-" matches any class or title. Classes compare without regard to case, titles exactly.
    if (*f->cls != L"-" && lstrcmpiW(className(h).c_str(), f->cls->c_str()) != 0) return TRUE;
    if (*f->ttl != L"-" && title(h) != *f->ttl) return TRUE;
    f->found = h;
    // FALSE ends the enumeration. Windows come topmost first, so among several matches the topmost
    // is taken.
    return FALSE;
}

HWND findTop(const std::wstring& cls, const std::wstring& ttl) {
    FindTop f{&cls, &ttl, nullptr};
    EnumWindows(findTopProc, (LPARAM)&f);
    return f.found;
}

struct FindChild {
    int id;
    HWND found;
};

BOOL CALLBACK findChildProc(HWND h, LPARAM lp) {
    FindChild* f = (FindChild*)lp;
    // EnumChildWindows also visits nested children, so the id is looked for at any depth. If it
    // occurs more than once, the first window visited wins.
    if (GetDlgCtrlID(h) == f->id) {
        f->found = h;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK collectProc(HWND h, LPARAM lp) {
    ((std::vector<HWND>*)lp)->push_back(h);
    return TRUE;
}

HWND parentOf(HWND h) {
    // For a top-level window GA_PARENT is the desktop, which is reported here as no parent. Unlike
    // GetParent, it never returns the owner.
    HWND p = GetAncestor(h, GA_PARENT);
    if (p == GetDesktopWindow()) return nullptr;
    return p;
}

std::string rectIn(HWND h, HWND reference) {
    RECT r;
    if (!GetWindowRect(h, &r)) fail(lastError("GetWindowRect"));
    POINT pts[2] = {{r.left, r.top}, {r.right, r.bottom}};
    // Both corners are converted before the size is taken. A window from 110,220 to 210,250, with
    // the reference's client area starting at 100,200, gives "10 20 100 30". Without a reference
    // the position stays in screen coordinates.
    if (reference) MapWindowPoints(HWND_DESKTOP, reference, pts, 2);
    return num(pts[0].x) + " " + num(pts[0].y) + " " + num(pts[1].x - pts[0].x) + " " +
           num(pts[1].y - pts[0].y);
}

std::string windowInfo(HWND h) {
    // The object must end in a single "}", because runChildren cuts that character off to add
    // fields of its own.
    std::string s = "{\"hwnd\":\"" + hexHandle(h) + "\",\"id\":" + num(GetDlgCtrlID(h)) +
                    ",\"class\":" + json(className(h)) + ",\"title\":" + json(title(h)) +
                    ",\"visible\":" + (IsWindowVisible(h) ? "true" : "false") +
                    ",\"enabled\":" + (IsWindowEnabled(h) ? "true" : "false");
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    s += ",\"pid\":" + num(pid) + "}";
    return s;
}

// ---------------------------------------------------------------- input

void sendInputs(std::vector<INPUT>& in) {
    if (in.empty()) return;
    // One call for the whole batch keeps other input from getting in between its events. A smaller
    // count than asked for is a failure, though the events counted have already been delivered.
    UINT sent = SendInput((UINT)in.size(), in.data(), sizeof(INPUT));
    if (sent != in.size()) fail(lastError("SendInput"));
}

INPUT keyInput(WORD vk, bool up) {
    INPUT i = {};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    i.ki.wScan = (WORD)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    // These keys share scan codes with the number pad or with the left-hand modifiers. The
    // extended flag is what tells, say, the arrow keys from the pad's 4 and 8.
    switch (vk) {
        case VK_LEFT: case VK_RIGHT: case VK_UP: case VK_DOWN: case VK_HOME: case VK_END:
        case VK_PRIOR: case VK_NEXT: case VK_INSERT: case VK_DELETE: case VK_RCONTROL:
        case VK_RMENU: case VK_APPS:
            i.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
            break;
        default: break;
    }
    return i;
}

struct KeyName {
    const wchar_t* name;
    WORD vk;
};

// Several names may lead to the same key, as with ESC and ESCAPE. keyCode compares them without
// regard to case.
const KeyName kKeys[] = {
    {L"TAB", VK_TAB},       {L"RETURN", VK_RETURN}, {L"ENTER", VK_RETURN},
    {L"ESCAPE", VK_ESCAPE}, {L"ESC", VK_ESCAPE},    {L"SPACE", VK_SPACE},
    {L"BACK", VK_BACK},     {L"BACKSPACE", VK_BACK}, {L"DELETE", VK_DELETE},
    {L"INSERT", VK_INSERT}, {L"UP", VK_UP},         {L"DOWN", VK_DOWN},
    {L"LEFT", VK_LEFT},     {L"RIGHT", VK_RIGHT},   {L"HOME", VK_HOME},
    {L"END", VK_END},       {L"PRIOR", VK_PRIOR},   {L"PGUP", VK_PRIOR},
    {L"NEXT", VK_NEXT},     {L"PGDN", VK_NEXT},     {L"SHIFT", VK_SHIFT},
    {L"CTRL", VK_CONTROL},  {L"CONTROL", VK_CONTROL}, {L"ALT", VK_MENU},
    {L"MENU", VK_MENU},     {L"APPS", VK_APPS},
};

// Turns a key name into a virtual key code by trying the table, a single character, F1 to F24 and
// finally "VK:" with a number. Single characters come before function keys, so "F" alone is the
// letter.
WORD keyCode(const std::wstring& name) {
    for (const KeyName& k : kKeys)
        if (lstrcmpiW(k.name, name.c_str()) == 0) return k.vk;
    if (name.size() == 1) {
        wchar_t c = name[0];
        // Letter keys have the code of the capital letter, so "a" and "A" both give 0x41 and
        // neither implies Shift.
        if (c >= L'a' && c <= L'z') c = (wchar_t)(c - L'a' + L'A');
        if ((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) return (WORD)c;
        // The low byte is the key and the high byte the modifiers it needs. Those are dropped, so
        // a caller who wants a shifted character must also pass shift. -1 means that the keyboard
        // layout has no such key.
        SHORT v = VkKeyScanW(name[0]);
        if (v != -1) return (WORD)(v & 0xff);
    }
    if ((name[0] == L'F' || name[0] == L'f') && name.size() <= 3) {
        // "F12" gives 12 and so VK_F1 + 11. Text without a number, such as "FX", gives 0 and falls
        // through.
        int f = _wtoi(name.c_str() + 1);
        if (f >= 1 && f <= 24) return (WORD)(VK_F1 + f - 1);
    }
    if (name.size() > 3 && (name.compare(0, 3, L"VK:") == 0 || name.compare(0, 3, L"vk:") == 0)) {
        // Base 0 again: "VK:0x5D" and "VK:93" name the same key.
        return (WORD)std::wcstoul(name.c_str() + 3, nullptr, 0);
    }
    fail("unknown key: " + toUtf8(name));
}

void moveCursor(int x, int y) {
    if (!SetCursorPos(x, y)) fail(lastError("SetCursorPos"));
    // A zero move makes the window under the pointer see it (WM_SETCURSOR).
    std::vector<INPUT> in(1);
    in[0].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE;
    sendInputs(in);
    // Gives the injected move time to be handled before the position is read back.
    Sleep(30);
    POINT p;
    GetCursorPos(&p);
    // Windows keeps the pointer on the screen, so a target outside it ends up elsewhere. Failing
    // here keeps a later click from hitting the wrong window.
    if (p.x != x || p.y != y)
        fail("cursor is at " + num(p.x) + " " + num(p.y) + " instead of " + num(x) + " " + num(y));
}

void buttonClick(bool right) {
    // Press and release happen wherever the pointer is, so callers run moveCursor first.
    std::vector<INPUT> in(2);
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    sendInputs(in);
}

// Pointer shapes, in the order of qmprobe.dll's answers (1 = arrow).
const char* const kCursorNames[] = {"arrow", "cross",   "ibeam",  "hand",   "wait", "appstarting",
                                    "no",    "sizeall", "sizens", "sizewe", "help"};

// Remembers where qmprobe.dll sits in a process. The creation time belongs to the key because
// Windows reuses process ids: a new process with an old id must not inherit the old address.
struct Probe {
    DWORD pid;
    ULONGLONG created;
    UINT_PTR remoteBase;
};
std::vector<Probe> g_probes;

// Gives a path in the driver's own folder. Another process has a different working directory and
// search path, so a bare DLL name would not be found reliably there.
std::wstring besideDriver(const wchar_t* name) {
    wchar_t path[MAX_PATH * 2] = {0};
    GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring p = path;
    size_t slash = p.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : p.substr(0, slash + 1)) + name;
}

UINT_PTR remoteModuleBase(DWORD pid, const wchar_t* name) {
    // A module snapshot can fail, or lack a module, while the process is still loading. Five tries
    // with pauses of 50 ms bridge that.
    for (int attempt = 0; attempt < 5; ++attempt) {
        HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
        if (snap == INVALID_HANDLE_VALUE) {
            Sleep(50);
            continue;
        }
        MODULEENTRY32W me = {};
        // Module32FirstW refuses a structure whose dwSize is not set.
        me.dwSize = sizeof me;
        UINT_PTR base = 0;
        for (BOOL ok = Module32FirstW(snap, &me); ok; ok = Module32NextW(snap, &me))
            if (lstrcmpiW(me.szModule, name) == 0) base = (UINT_PTR)me.modBaseAddr;
        CloseHandle(snap);
        if (base) return base;
        Sleep(50);
    }
    fail("cannot find " + toUtf8(name) + " in process " + num(pid));
}

DWORD remoteCall(HANDLE proc, UINT_PTR fn, LPVOID arg) {
    // Runs fn(arg) as a thread inside the other process and passes its return value back as the
    // thread's exit code. Both fn and arg must be valid in that process, not in ours.
    HANDLE t = CreateRemoteThread(proc, nullptr, 0, (LPTHREAD_START_ROUTINE)fn, arg, 0, nullptr);
    if (!t) fail(lastError("CreateRemoteThread"));
    DWORD w = WaitForSingleObject(t, 10000);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    // Closed before the timeout check, so that fail does not leak the handle.
    CloseHandle(t);
    if (w != WAIT_OBJECT_0) fail("probe thread did not finish within 10 s");
    return code;
}

ULONGLONG creationTime(HANDLE proc) {
    FILETIME c, e, k, u;
    if (!GetProcessTimes(proc, &c, &e, &k, &u)) return 0;
    // Joins the two halves into one 64-bit time. 0 stands for a failed query.
    return ((ULONGLONG)c.dwHighDateTime << 32) | c.dwLowDateTime;
}

// Runs one of qmprobe.dll's functions inside process `pid` (loading the DLL
// there once) and returns its result.
DWORD callProbe(DWORD pid, const char* function, LPVOID arg) {
    // The driver loads the DLL into itself as well, just to learn how far each function lies from
    // the module's start. The static makes this happen once, and a failed load is remembered too.
    static HMODULE local = LoadLibraryW(besideDriver(L"qmprobe.dll").c_str());
    if (!local) fail("cannot load qmprobe.dll beside the driver (error " + num(GetLastError()) + ")");
    // 32-bit stdcall exports may carry the size of their arguments in the name, "@4" for one
    // pointer. The plain name is tried next.
    UINT_PTR localFunc = (UINT_PTR)GetProcAddress(local, (std::string(function) + "@4").c_str());
    if (!localFunc) localFunc = (UINT_PTR)GetProcAddress(local, function);
    if (!localFunc) fail(std::string("qmprobe.dll has no ") + function);

    HANDLE proc = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                  PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                              FALSE, pid);
    if (!proc) fail(lastError("OpenProcess"));
    // Closes the process handle on each way out, including the Failure exceptions thrown further
    // down.
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{proc};
    ULONGLONG created = creationTime(proc);
    // Stays 0 unless this same process, by id and creation time, was given the DLL before.
    UINT_PTR base = 0;
    for (const Probe& p : g_probes)
        if (p.pid == pid && p.created == created) base = p.remoteBase;
    if (!base) {
        UINT_PTR localK32 = (UINT_PTR)GetModuleHandleW(L"kernel32.dll");
        UINT_PTR localLoad = (UINT_PTR)GetProcAddress((HMODULE)localK32, "LoadLibraryW");
        // A function lies at the same distance from its module's start in both processes. With
        // kernel32 at 0x10000 here and LoadLibraryW at 0x10500, a remote base of 0x20000 gives
        // 0x20500. This holds only if both load the same kernel32, so driver and target must have
        // the same bitness.
        UINT_PTR remoteLoad = remoteModuleBase(pid, L"kernel32.dll") + (localLoad - localK32);
        std::wstring path = besideDriver(L"qmprobe.dll");
        // The terminator is copied along, since LoadLibraryW reads the path up to it.
        SIZE_T bytes = (path.size() + 1) * sizeof(wchar_t);
        LPVOID mem = VirtualAllocEx(proc, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!mem) fail(lastError("VirtualAllocEx"));
        SIZE_T written = 0;
        if (!WriteProcessMemory(proc, mem, path.c_str(), bytes, &written) || written != bytes)
            fail(lastError("WriteProcessMemory"));
        // LoadLibraryW takes one pointer, so it can serve as a thread function. Its result is not
        // looked at; whether the load worked shows when the module is searched for below.
        remoteCall(proc, remoteLoad, mem);
        // The thread has finished by now, so nobody reads the path any more.
        VirtualFreeEx(proc, mem, 0, MEM_RELEASE);
        base = remoteModuleBase(pid, L"qmprobe.dll");
        g_probes.push_back(Probe{pid, created, base});
    }
    // The same distance calculation as for LoadLibraryW, now within qmprobe.dll.
    return remoteCall(proc, base + (localFunc - (UINT_PTR)local), arg);
}

// Names the pointer shape that process `pid` has set, from inside it.
std::string probeCursor(DWORD pid) {
    DWORD code = callProbe(pid, "QmProbeCursor", nullptr);
    // 0 means no pointer shape and 0xFFFFFFFF a failed query. 1 to 11 index kCursorNames from one,
    // so 3 is "ibeam". Other codes are printed in hex without their top bit.
    if (code == 0) return "none";
    if (code == 0xFFFFFFFFu) fail("GetCursorInfo failed inside process " + num(pid));
    if (code >= 1 && code <= sizeof kCursorNames / sizeof kCursorNames[0]) return kCursorNames[code - 1];
    char buf[40];
    std::snprintf(buf, sizeof buf, "other:%lx", (unsigned long)(code & 0x7FFFFFFFu));
    return buf;
}

// The process whose pointer shape is on screen: the foreground window's
// (Wine's GetCursorInfo reports the foreground thread's cursor), else the
// one under the pointer.
DWORD cursorOwner() {
    HWND h = GetForegroundWindow();
    if (!h) {
        POINT p;
        GetCursorPos(&p);
        h = WindowFromPoint(p);
    }
    DWORD pid = 0;
    if (h) GetWindowThreadProcessId(h, &pid);
    if (!pid) fail("no window owns the pointer");
    return pid;
}

// ---------------------------------------------------------------- foreground

bool bringToFront(HWND h) {
    // A minimised window can be in the foreground without being shown, so it is restored first.
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
    HWND fg = GetForegroundWindow();
    DWORD me = GetCurrentThreadId();
    DWORD fgThread = fg ? GetWindowThreadProcessId(fg, nullptr) : 0;
    DWORD target = GetWindowThreadProcessId(h, nullptr);
    // Windows normally refuses SetForegroundWindow from a process that is not in the foreground
    // itself. Sharing the input queue of the foreground thread gets this accepted.
    bool attachedFg = fgThread && fgThread != me && AttachThreadInput(me, fgThread, TRUE);
    // Skipped when the target belongs to the foreground thread, which is already attached by then.
    bool attachedTarget = target && target != me && target != fgThread &&
                          AttachThreadInput(me, target, TRUE);
    BringWindowToTop(h);
    SetForegroundWindow(h);
    SetActiveWindow(h);
    // The queues must be separated again, or the driver's input state would stay tied to the other
    // threads.
    if (attachedTarget) AttachThreadInput(me, target, FALSE);
    if (attachedFg) AttachThreadInput(me, fgThread, FALSE);
    // Reports what really happened and not what the calls returned; runActivate retries on false.
    return GetForegroundWindow() == h;
}

// ---------------------------------------------------------------- commands

// Polls every 50 ms when `wait`, else looks once.
std::string findWindow(const Args& a, bool wait) {
    a.exactly(wait ? 3 : 2);
    DWORD timeout = wait ? (DWORD)a.integer(2) : 0;
    DWORD start = GetTickCount();
    for (;;) {
        HWND h = findTop(a.str(0), a.str(1));
        if (h) return hexHandle(h);
        if (!wait) return hexHandle(nullptr);
        // The unsigned difference stays right when the tick counter wraps around to 0. The search
        // comes before this check, so a timeout of 0 still looks once.
        if (GetTickCount() - start >= timeout)
            fail("no visible window of class " + toUtf8(a.str(0)) + " titled " +
                 toUtf8(a.str(1)) + " within " + num(timeout) + " ms");
        Sleep(50);
    }
}

std::string runWaitWindow(const Args& a) { return findWindow(a, true); }

std::string runFindWindow(const Args& a) { return findWindow(a, false); }

std::string waitGone(const Args& a, bool orHidden) {
    a.exactly(2);
    // Uses hwnd and not window, because a handle that is already gone is the success case here.
    HWND h = a.hwnd(0);
    DWORD timeout = (DWORD)a.integer(1);
    DWORD start = GetTickCount();
    for (;;) {
        bool gone = !IsWindow(h) || (orHidden && !IsWindowVisible(h));
        if (gone) return "1";
        if (GetTickCount() - start >= timeout)
            fail("window " + hexHandle(h) + " still there after " + num(timeout) + " ms");
        Sleep(50);
    }
}

std::string runWaitGone(const Args& a) { return waitGone(a, false); }

std::string runWaitHidden(const Args& a) { return waitGone(a, true); }

std::string runIsWindow(const Args& a) {
    a.exactly(1);
    return IsWindow(a.hwnd(0)) ? "1" : "0";
}

// Visible top-level windows, topmost first; "all" includes hidden ones.
std::string runWindows(const Args& a) {
    // An argument other than "all" is ignored, and the list then holds visible windows.
    bool all = a.has(0) && a.str(0) == L"all";
    std::vector<HWND> list;
    EnumWindows(collectProc, (LPARAM)&list);
    std::string s = "[";
    bool first = true;
    for (HWND h : list) {
        if (!all && !IsWindowVisible(h)) continue;
        if (!first) s += ",";
        first = false;
        s += windowInfo(h);
    }
    return s + "]";
}

std::string runChildren(const Args& a) {
    a.exactly(1);
    std::vector<HWND> list;
    // Nested children are included, which is why each entry also names its parent.
    EnumChildWindows(a.window(0), collectProc, (LPARAM)&list);
    std::string s = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) s += ",";
        std::string info = windowInfo(list[i]);
        // Takes off the closing brace so that the parent and text fields can join the object. The
        // text is asked of the window itself, so one hung child makes the whole command fail.
        info.pop_back();
        s += info + ",\"parent\":\"" + hexHandle(parentOf(list[i])) + "\",\"text\":" +
             json(windowText(list[i])) + "}";
    }
    return s + "]";
}

std::string runChild(const Args& a) {
    a.exactly(2);
    FindChild f{(int)a.integer(1), nullptr};
    EnumChildWindows(a.window(0), findChildProc, (LPARAM)&f);
    if (!f.found) fail("no descendant with id " + num(f.id));
    return hexHandle(f.found);
}

std::string runClient(const Args& a) {
    a.exactly(1);
    HWND h = a.window(0);
    RECT r;
    // A client rectangle starts at 0,0, so right and bottom are already its width and height.
    // ClientToScreen then supplies the position on screen.
    GetClientRect(h, &r);
    POINT p = {0, 0};
    ClientToScreen(h, &p);
    return num(p.x) + " " + num(p.y) + " " + num(r.right) + " " + num(r.bottom);
}

std::string runRect(const Args& a) {
    a.exactly(1);
    HWND h = a.window(0);
    // For a child this is relative to the parent's client area, for a top-level window to the
    // screen.
    return rectIn(h, parentOf(h));
}

std::string runRectTop(const Args& a) {
    a.exactly(1);
    HWND h = a.window(0);
    HWND root = GetAncestor(h, GA_ROOT);
    // Positions are measured from the client area of the top-level window however deep the child
    // is nested. The top-level window itself is given in screen coordinates.
    return rectIn(h, root == h ? nullptr : root);
}

std::string runText(const Args& a) {
    a.exactly(1);
    return json(windowText(a.window(0)));
}

std::string runTitle(const Args& a) {
    a.exactly(1);
    return json(title(a.window(0)));
}

std::string runSetText(const Args& a) {
    a.exactly(2);
    std::wstring t = a.str(1);
    // Windows copies the string into the other process for WM_SETTEXT, so passing our own pointer
    // works.
    if (!sendTimed(a.window(0), WM_SETTEXT, 0, (LPARAM)t.c_str())) fail("WM_SETTEXT refused");
    return "1";
}

std::string runClass(const Args& a) {
    a.exactly(1);
    return json(className(a.window(0)));
}

std::string runStyle(const Args& a) {
    a.exactly(1);
    HWND h = a.window(0);
    char buf[48];
    // The normal style comes first, then the extended one.
    std::snprintf(buf, sizeof buf, "0x%08lx 0x%08lx", (unsigned long)GetWindowLongW(h, GWL_STYLE),
                  (unsigned long)GetWindowLongW(h, GWL_EXSTYLE));
    return buf;
}

std::string runId(const Args& a) {
    a.exactly(1);
    return num(GetDlgCtrlID(a.window(0)));
}

std::string runEnabled(const Args& a) {
    a.exactly(1);
    return IsWindowEnabled(a.window(0)) ? "1" : "0";
}

std::string runVisible(const Args& a) {
    a.exactly(1);
    return IsWindowVisible(a.window(0)) ? "1" : "0";
}

std::string runParent(const Args& a) {
    a.exactly(1);
    return hexHandle(parentOf(a.window(0)));
}

std::string runOwner(const Args& a) {
    a.exactly(1);
    return hexHandle(GetWindow(a.window(0), GW_OWNER));
}

std::string focusOrActive(const Args& a, bool focus) {
    a.exactly(1);
    // GetFocus and GetActiveWindow only see the caller's own thread, so the state is asked of the
    // thread that owns the window. That thread may have no focus window, which gives "0x0".
    DWORD tid = GetWindowThreadProcessId(a.window(0), nullptr);
    GUITHREADINFO gti = {};
    gti.cbSize = sizeof gti;
    if (!GetGUIThreadInfo(tid, &gti)) fail(lastError("GetGUIThreadInfo"));
    return hexHandle(focus ? gti.hwndFocus : gti.hwndActive);
}

std::string runFocus(const Args& a) { return focusOrActive(a, true); }

std::string runActive(const Args& a) { return focusOrActive(a, false); }

std::string runForeground(const Args& a) {
    a.exactly(0);
    return hexHandle(GetForegroundWindow());
}

std::string runPid(const Args& a) {
    a.exactly(1);
    DWORD pid = 0;
    GetWindowThreadProcessId(a.window(0), &pid);
    return num(pid);
}

std::string runLbItems(const Args& a) {
    a.exactly(1);
    HWND h = a.window(0);
    LRESULT count = sendTimed(h, LB_GETCOUNT, 0, 0);
    if (count < 0) fail("LB_GETCOUNT failed");
    std::string s = "[";
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT len = sendTimed(h, LB_GETTEXTLEN, (WPARAM)i, 0);
        if (len < 0) fail("LB_GETTEXTLEN failed for item " + num(i));
        // LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes, hence the extra
        // character. If items vanish between the messages, the command fails instead of returning
        // a partial list.
        std::vector<wchar_t> buf((size_t)len + 1, L'\0');
        LRESULT got = sendTimed(h, LB_GETTEXT, (WPARAM)i, (LPARAM)buf.data());
        if (got < 0) fail("LB_GETTEXT failed for item " + num(i));
        if (i) s += ",";
        s += json(std::wstring(buf.data(), (size_t)got <= (size_t)len ? (size_t)got : (size_t)len));
    }
    return s + "]";
}

// Client coordinates of the list box, as LB_GETITEMRECT gives them.
std::string runLbItemRect(const Args& a) {
    a.exactly(2);
    RECT r = {};
    if (sendTimed(a.window(0), LB_GETITEMRECT, (WPARAM)a.integer(1), (LPARAM)&r) == LB_ERR)
        fail("LB_GETITEMRECT refused index " + num(a.integer(1)));
    // Turns the edges into position and size: 0,16 to 100,32 becomes "0 16 100 16".
    return num(r.left) + " " + num(r.top) + " " + num(r.right - r.left) + " " + num(r.bottom - r.top);
}

std::string runLbCount(const Args& a) {
    a.exactly(1);
    return num(sendTimed(a.window(0), LB_GETCOUNT, 0, 0));
}

std::string runLbSel(const Args& a) {
    a.exactly(1);
    // -1 means that nothing is selected.
    return num(sendTimed(a.window(0), LB_GETCURSEL, 0, 0));
}

std::string runLbSelect(const Args& a) {
    a.exactly(2);
    HWND h = a.window(0);
    long long index = a.integer(1);
    LRESULT r = sendTimed(h, LB_SETCURSEL, (WPARAM)index, 0);
    // Index -1 clears the selection, and the list box then answers LB_ERR although it did as told.
    // So LB_ERR counts as a failure for other indexes only.
    if (r == LB_ERR && index != -1) fail("LB_SETCURSEL refused index " + num(index));
    // LB_SETCURSEL does not notify the parent as a user's click would. The LBN_SELCHANGE message
    // is therefore sent by hand, or the dialog would not react to the new selection.
    HWND parent = GetParent(h);
    if (parent)
        sendTimed(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), LBN_SELCHANGE), (LPARAM)h);
    // Read back after the notification, since the parent may have changed the selection again.
    return num(sendTimed(h, LB_GETCURSEL, 0, 0));
}

std::string runClick(const Args& a) {
    a.exactly(1);
    // Posted and not sent: if the click opens a modal dialog, a sent message would not return
    // until that dialog closes. The reply therefore says that the click is queued, not that it has
    // been handled.
    if (!PostMessageW(a.window(0), BM_CLICK, 0, 0)) fail(lastError("PostMessageW"));
    return "1";
}

std::string runPostClose(const Args& a) {
    a.exactly(1);
    if (!PostMessageW(a.window(0), WM_CLOSE, 0, 0)) fail(lastError("PostMessageW"));
    return "1";
}

std::string runSyscommandClose(const Args& a) {
    a.exactly(1);
    // Takes the path of the window menu's Close command, which by default leads to WM_CLOSE,
    // whereas post_close posts WM_CLOSE directly.
    if (!PostMessageW(a.window(0), WM_SYSCOMMAND, SC_CLOSE, 0)) fail(lastError("PostMessageW"));
    return "1";
}

std::string runPostMessage(const Args& a) {
    a.exactly(4);
    // The parameters go across as plain numbers. An address from one process means nothing in
    // another, so messages that expect pointers do not fit here.
    if (!PostMessageW(a.window(0), (UINT)a.integer(1), (WPARAM)a.integer(2), (LPARAM)a.integer(3)))
        fail(lastError("PostMessageW"));
    return "1";
}

std::string runActivate(const Args& a) {
    a.exactly(1);
    HWND h = a.window(0);
    DWORD start = GetTickCount();
    // Another window may hold or regain the foreground for a moment, so the attempt is repeated
    // every 100 ms for about 5 seconds.
    while (!bringToFront(h)) {
        if (GetTickCount() - start >= 5000)
            fail("window " + hexHandle(h) + " did not become the foreground window; it is " +
                 hexHandle(GetForegroundWindow()));
        Sleep(100);
    }
    return hexHandle(GetForegroundWindow());
}

std::string runMouseMove(const Args& a) {
    a.exactly(2);
    moveCursor((int)a.integer(0), (int)a.integer(1));
    return "1";
}

std::string mouseClicks(const Args& a, bool twice) {
    if (a.size() != 2 && !(a.size() == 3 && a.str(2) == L"right")) fail("expected X Y [right]");
    bool right = a.size() == 3;
    moveCursor((int)a.integer(0), (int)a.integer(1));
    buttonClick(right);
    if (twice) {
        // The second click must come within the system's double-click time and at the same spot,
        // so the pause is short and the pointer stays put.
        Sleep(30);
        buttonClick(right);
    }
    return "1";
}

std::string runMouseClick(const Args& a) { return mouseClicks(a, false); }

std::string runMouseDouble(const Args& a) { return mouseClicks(a, true); }

std::string runKey(const Args& a) {
    if (a.size() < 1) fail("expected NAME [shift|ctrl|alt ...]");
    std::vector<WORD> mods;
    for (size_t i = 1; i < a.size(); ++i) {
        const std::wstring& m = a.str(i);
        if (lstrcmpiW(m.c_str(), L"shift") == 0) mods.push_back(VK_SHIFT);
        else if (lstrcmpiW(m.c_str(), L"ctrl") == 0) mods.push_back(VK_CONTROL);
        else if (lstrcmpiW(m.c_str(), L"alt") == 0) mods.push_back(VK_MENU);
        else fail("unknown modifier: " + toUtf8(m));
    }
    // The names are resolved before any input is sent, so an unknown key cannot leave a modifier
    // pressed.
    WORD vk = keyCode(a.str(0));
    std::vector<INPUT> in;
    // Modifiers go down in the order given and come up in reverse around the key. "key TAB ctrl
    // shift" sends Ctrl down, Shift down, Tab down, Tab up, Shift up, Ctrl up.
    for (WORD m : mods) in.push_back(keyInput(m, false));
    in.push_back(keyInput(vk, false));
    in.push_back(keyInput(vk, true));
    // The test runs before the decrement takes effect in the body, so the unsigned index stops
    // cleanly at 0, and without modifiers nothing is done.
    for (size_t i = mods.size(); i-- > 0;) in.push_back(keyInput(mods[i], true));
    sendInputs(in);
    return "1";
}

std::string runType(const Args& a) {
    a.exactly(1);
    std::vector<INPUT> in;
    for (wchar_t c : a.str(0)) {
        for (int up = 0; up < 2; ++up) {
            INPUT i = {};
            i.type = INPUT_KEYBOARD;
            i.ki.wScan = (WORD)c;
            // KEYEVENTF_UNICODE delivers the character itself, whatever the keyboard layout. No
            // real key is pressed, so shortcuts need the key command instead.
            i.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            in.push_back(i);
        }
    }
    sendInputs(in);
    return "1";
}

// The window class's icon as its process sees it: "W H HASH" (see qmprobe.dll).
std::string runClassIcon(const Args& a) {
    a.exactly(1);
    HWND h = a.window(0);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    // The icon is examined inside the process that owns the window. The size packs the width into
    // the upper 16 bits and the height into the lower: 0x00200020 prints as "32 32".
    DWORD size = callProbe(pid, "QmProbeIconSize", (LPVOID)h);
    DWORD hash = callProbe(pid, "QmProbeIconHash", (LPVOID)h);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lu %lu %08lx", (unsigned long)(size >> 16),
                  (unsigned long)(size & 0xFFFF), (unsigned long)hash);
    return buf;
}

// The pointer's shape as the program under it sees it (see qmprobe.dll).
std::string runCursor(const Args& a) {
    a.exactly(0);
    return probeCursor(cursorOwner());
}

std::string runCursorAt(const Args& a) {
    a.exactly(2);
    moveCursor((int)a.integer(0), (int)a.integer(1));
    // The window needs a moment to answer the move by setting its pointer shape; asking at once
    // could still give the previous one.
    Sleep(150);
    return probeCursor(cursorOwner());
}

std::string runCursorPos(const Args& a) {
    a.exactly(0);
    POINT p;
    GetCursorPos(&p);
    return num(p.x) + " " + num(p.y);
}

std::string runPixel(const Args& a) {
    a.exactly(2);
    HDC dc = GetDC(nullptr);
    COLORREF c = GetPixel(dc, (int)a.integer(0), (int)a.integer(1));
    ReleaseDC(nullptr, dc);
    // The screen's device context is already released here, so this failure does not leak it.
    // CLR_INVALID is what a point outside the screen gives.
    if (c == CLR_INVALID) fail("GetPixel failed");
    char buf[16];
    // COLORREF keeps red in its lowest byte, so the parts are taken out one by one to print as
    // RRGGBB: pure red gives "FF0000".
    std::snprintf(buf, sizeof buf, "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return buf;
}

// Screen size and the DPI this process sees.
std::string runMetrics(const Args& a) {
    a.exactly(0);
    HDC dc = GetDC(nullptr);
    int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return num(GetSystemMetrics(SM_CXSCREEN)) + " " + num(GetSystemMetrics(SM_CYSCREEN)) + " " +
           num(dpiX) + " " + num(dpiY);
}

// User language, UI language, ANSI and OEM code pages.
std::string runLocale(const Args& a) {
    a.exactly(0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "0x%04x 0x%04x %u %u", (unsigned)GetUserDefaultLangID(),
                  (unsigned)GetUserDefaultUILanguage(), GetACP(), GetOEMCP());
    return buf;
}

std::string runScreenToClient(const Args& a) {
    a.exactly(3);
    POINT p = {(LONG)a.integer(1), (LONG)a.integer(2)};
    // A point left of or above the client area gives negative numbers.
    ScreenToClient(a.window(0), &p);
    return num(p.x) + " " + num(p.y);
}

std::string runSleep(const Args& a) {
    a.exactly(1);
    // Blocks the whole driver, so the next command is not read until the time is up.
    Sleep((DWORD)a.integer(0));
    return "1";
}

std::string runEcho(const Args& a) {
    a.exactly(1);
    // The argument passes through the decoding and encoding that other commands use, so the reply
    // shows how the driver understood it.
    return json(a.str(0));
}
// ---------------------------------------------------------------- consoles

// Starts a command line in a console of its own, as Explorer starts a
// console program that is double-clicked or has files dropped on it.
std::string runStartConsole(const Args& a) {
    a.exactly(1);
    // CreateProcessW may change the command line, so it works on a copy.
    std::wstring line = a.str(0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        nullptr, &si, &pi))
        fail("CreateProcess failed: " + num((long long)GetLastError()));
    // Only the id is kept, which is what the console commands take. Closing the handles leaves the
    // process running.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return num((long long)pi.dwProcessId);
}

// Runs `work` attached to the console of process `pid`, then detaches.
template <typename Work>
std::string withConsoleOf(DWORD pid, const wchar_t* device, Work work) {
    // A process can be attached to one console at a time, so AttachConsole fails unless the
    // current one is given up first.
    FreeConsole();
    if (!AttachConsole(pid)) fail("AttachConsole failed: " + num((long long)GetLastError()));
    // CONOUT$ and CONIN$ name the console we are attached to now, even if the standard handles
    // lead to a pipe.
    HANDLE h = CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    std::string result;
    bool ok = h != INVALID_HANDLE_VALUE;
    if (ok) {
        // work reports failure by returning false. A Failure thrown from it would skip the
        // clean-up and leave the driver attached.
        ok = work(h, result);
        CloseHandle(h);
    }
    FreeConsole();
    // Raised after detaching, so the next console command starts from a clean state.
    if (!ok) fail("console access failed");
    return result;
}

// The console of process PID: {"size":[w,h],"cursor":[x,y],"lines":[...]},
// the lines up to the cursor's, without trailing blanks.
std::string runConsoleText(const Args& a) {
    a.exactly(1);
    return withConsoleOf((DWORD)a.integer(0), L"CONOUT$", [](HANDLE h, std::string& out) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(h, &info)) return false;
        out = "{\"size\":[" + num(info.dwSize.X) + "," + num(info.dwSize.Y) + "],\"cursor\":[" +
              num(info.dwCursorPosition.X) + "," + num(info.dwCursorPosition.Y) + "],\"lines\":[";
        std::vector<wchar_t> row(info.dwSize.X);
        // Rows below the cursor are left out, while the cursor's own row is included even if it is
        // empty.
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD got = 0;
            if (!ReadConsoleOutputCharacterW(h, row.data(), (DWORD)row.size(), COORD{0, y}, &got))
                return false;
            // A row is read at full buffer width, and cells without text hold blanks. The loop
            // below trims those, so blanks the program printed at the end of a line are lost as
            // well.
            std::wstring line(row.data(), got);
            while (!line.empty() && (line.back() == L' ' || line.back() == 0)) line.pop_back();
            out += (y ? "," : "") + json(line);
        }
        out += "]}";
        return true;
    });
}

// Types one character into the console of process PID.
std::string runConsoleKey(const Args& a) {
    a.exactly(2);
    // An empty argument stands for a space. Of a longer one only the first character is typed.
    const wchar_t c = a.str(1).empty() ? L' ' : a.str(1)[0];
    return withConsoleOf((DWORD)a.integer(0), L"CONIN$", [c](HANDLE h, std::string& out) {
        INPUT_RECORD keys[2] = {};
        // The first record is the press and the second the release, as a real key stroke would
        // leave them in the input buffer.
        for (int i = 0; i < 2; ++i) {
            keys[i].EventType = KEY_EVENT;
            keys[i].Event.KeyEvent.bKeyDown = i == 0;
            keys[i].Event.KeyEvent.wRepeatCount = 1;
            keys[i].Event.KeyEvent.wVirtualKeyCode = (WORD)VkKeyScanW(c) & 0xFF;
            keys[i].Event.KeyEvent.uChar.UnicodeChar = c;
        }
        DWORD written = 0;
        out = "1";
        return WriteConsoleInputW(h, keys, 2, &written) && written == 2;
    });
}

// The Windows pid of a running process whose program is NAME (any letter
// case), or 0: a tool started by a batch has no pid the test knows.
std::string runProcessId(const Args& a) {
    a.exactly(1);
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) fail("CreateToolhelp32Snapshot failed");
    PROCESSENTRY32W pe = {};
    // Process32FirstW fails unless dwSize is set.
    pe.dwSize = sizeof pe;
    DWORD pid = 0;
    // Stops at the first match, so with several processes of the same name the one listed first is
    // returned.
    for (BOOL ok = Process32FirstW(snap, &pe); ok && !pid; ok = Process32NextW(snap, &pe))
        if (lstrcmpiW(pe.szExeFile, a.str(0).c_str()) == 0) pid = pe.th32ProcessID;
    CloseHandle(snap);
    return num((long long)pid);
}

// Every command but quit (which ends the main loop): its name and handler.
using Handler = std::string (*)(const Args&);

// Ties a command word to its handler. Handlers share one signature: they take the arguments and
// return the text after "OK ", or throw Failure.
struct Command {
    const wchar_t* name;
    Handler handler;
};

// A new command needs its handler and a row here. Names are compared exactly, including case.
const Command kCommands[] = {
    {L"wait_window", runWaitWindow},
    {L"find_window", runFindWindow},
    {L"wait_gone", runWaitGone},
    {L"wait_hidden", runWaitHidden},
    {L"is_window", runIsWindow},
    {L"windows", runWindows},
    {L"children", runChildren},
    {L"child", runChild},
    {L"client", runClient},
    {L"rect", runRect},
    {L"rect_top", runRectTop},
    {L"text", runText},
    {L"title", runTitle},
    {L"set_text", runSetText},
    {L"class", runClass},
    {L"style", runStyle},
    {L"id", runId},
    {L"enabled", runEnabled},
    {L"visible", runVisible},
    {L"parent", runParent},
    {L"owner", runOwner},
    {L"focus", runFocus},
    {L"active", runActive},
    {L"foreground", runForeground},
    {L"pid", runPid},
    {L"lb_items", runLbItems},
    {L"lb_item_rect", runLbItemRect},
    {L"lb_count", runLbCount},
    {L"lb_sel", runLbSel},
    {L"lb_select", runLbSelect},
    {L"click", runClick},
    {L"post_close", runPostClose},
    {L"syscommand_close", runSyscommandClose},
    {L"post_message", runPostMessage},
    {L"activate", runActivate},
    {L"mouse_move", runMouseMove},
    {L"mouse_click", runMouseClick},
    {L"mouse_double", runMouseDouble},
    {L"key", runKey},
    {L"type", runType},
    {L"class_icon", runClassIcon},
    {L"cursor_at", runCursorAt},
    {L"cursor", runCursor},
    {L"cursor_pos", runCursorPos},
    {L"pixel", runPixel},
    {L"metrics", runMetrics},
    {L"locale", runLocale},
    {L"screen_to_client", runScreenToClient},
    {L"sleep", runSleep},
    {L"echo", runEcho},
    {L"start_console", runStartConsole},
    {L"console_text", runConsoleText},
    {L"console_key", runConsoleKey},
    {L"process_id", runProcessId},
};

std::string run(const std::wstring& cmd, const Args& a) {
    for (const Command& c : kCommands)
        if (cmd == c.name) return c.handler(a);
    // Reached when no row matches; fail throws, so the function never ends without a value.
    fail("unknown command: " + toUtf8(cmd));
}

// ---------------------------------------------------------------- main loop

HANDLE g_in, g_out;
// Bytes read from stdin but not yet handed out. One read may bring several lines or a part of one,
// so this must survive between calls of readLine.
std::string g_pending;

bool readLine(std::string& line) {
    for (;;) {
        size_t nl = g_pending.find('\n');
        if (nl != std::string::npos) {
            line = g_pending.substr(0, nl);
            g_pending.erase(0, nl + 1);
            // Accepts lines that end in CR LF as well as in LF alone.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        char buf[4096];
        DWORD got = 0;
        // A closed pipe shows up as a failed read or as zero bytes. A last line without a line
        // break is still handed out, and the call after that returns false.
        if (!ReadFile(g_in, buf, sizeof buf, &got, nullptr) || got == 0) {
            if (g_pending.empty()) return false;
            line.swap(g_pending);
            g_pending.clear();
            return true;
        }
        // A read may end in the middle of a UTF-8 character. That does no harm, because bytes
        // become text only once the line is complete.
        g_pending.append(buf, got);
    }
}

void writeLine(const std::string& s) {
    std::string out = s + "\n";
    DWORD done = 0;
    // WriteFile bypasses the C library, so the line is neither held in a buffer nor has its line
    // break changed to CR LF.
    WriteFile(g_out, out.data(), (DWORD)out.size(), &done, nullptr);
    FlushFileBuffers(g_out);
}

}  // namespace

int wmain() {
    g_in = GetStdHandle(STD_INPUT_HANDLE);
    g_out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::string line;
    // Runs until the input ends or quit arrives, strictly one command at a time.
    while (readLine(line)) {
        std::string reply;
        // Splitting the line lies inside the try block too, so a malformed line also gets its ERR
        // reply and the caller does not wait in vain.
        try {
            Args a;
            a.v = tokenize(toWide(line));
            if (a.v.empty()) {
                reply = "ERR empty command";
            } else {
                std::wstring cmd = a.v[0];
                // Removes the command word, so that handlers count their arguments from 0.
                a.v.erase(a.v.begin());
                if (cmd == L"quit") {
                    // Answered here because returning skips the writeLine at the end of the loop.
                    writeLine("OK bye");
                    return 0;
                }
                reply = "OK " + run(cmd, a);
            }
        } catch (const Failure& f) {
            std::string m = f.message;
            // Messages may quote text from the command, which can hold line breaks. Blanks take
            // their place so that the reply stays on one line.
            for (char& c : m)
                if (c == '\n' || c == '\r') c = ' ';
            reply = "ERR " + m;
        }
        writeLine(reply);
    }
    return 0;
}
