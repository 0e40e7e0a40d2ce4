// qmprobe.dll: loaded by qmdriver into a program under test to name the
// pointer shape it shows. Cursor handles are per process under Wine, so
// LoadCursorW(NULL, IDC_HAND) in the driver never equals the handle the
// program set; inside the program's own process the comparison is exact.
#include <windows.h>

extern "C" __declspec(dllexport) DWORD WINAPI QmProbeCursor(LPVOID) {
    CURSORINFO ci = {};
    ci.cbSize = sizeof ci;
    if (!GetCursorInfo(&ci)) return 0xFFFFFFFFu;
    if (!ci.hCursor) return 0;
    // The order is the driver's table of names, starting at 1.
    const LPCWSTR ids[] = {IDC_ARROW, IDC_CROSS, IDC_IBEAM, IDC_HAND, IDC_WAIT, IDC_APPSTARTING,
                           IDC_NO, IDC_SIZEALL, IDC_SIZENS, IDC_SIZEWE, IDC_HELP};
    for (DWORD i = 0; i < sizeof ids / sizeof ids[0]; ++i)
        if (LoadCursorW(nullptr, ids[i]) == ci.hCursor) return i + 1;
    // Not a standard pointer of this process: the handle itself, marked.
    return 0x80000000u | ((DWORD)(UINT_PTR)ci.hCursor & 0x7FFFFFFFu);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
