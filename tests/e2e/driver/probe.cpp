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

// The class icon of the window `arg`: its size as (width << 16) | height.
extern "C" __declspec(dllexport) DWORD WINAPI QmProbeIconSize(LPVOID arg) {
    HICON icon = (HICON)GetClassLongPtrW((HWND)arg, GCLP_HICON);
    ICONINFO ii = {};
    if (!icon || !GetIconInfo(icon, &ii)) return 0;
    BITMAP bm = {};
    GetObjectW(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    return ((DWORD)bm.bmWidth << 16) | (DWORD)(ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2);
}

// The class icon's colour pixels, top row first, as FNV-1a over B, G, R of
// each pixel (0 when there is none).
extern "C" __declspec(dllexport) DWORD WINAPI QmProbeIconHash(LPVOID arg) {
    HICON icon = (HICON)GetClassLongPtrW((HWND)arg, GCLP_HICON);
    ICONINFO ii = {};
    if (!icon || !GetIconInfo(icon, &ii) || !ii.hbmColor) return 0;
    BITMAP bm = {};
    GetObjectW(ii.hbmColor, sizeof bm, &bm);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    DWORD count = (DWORD)bm.bmWidth * (DWORD)bm.bmHeight;
    BYTE* px = (BYTE*)HeapAlloc(GetProcessHeap(), 0, count * 4);
    HDC dc = GetDC(nullptr);
    int rows = GetDIBits(dc, ii.hbmColor, 0, bm.bmHeight, px, &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    DWORD hash = 2166136261u;
    for (DWORD i = 0; rows == bm.bmHeight && i < count; ++i)
        for (int c = 0; c < 3; ++c) hash = (hash ^ px[i * 4 + c]) * 16777619u;
    HeapFree(GetProcessHeap(), 0, px);
    DeleteObject(ii.hbmColor);
    if (ii.hbmMask) DeleteObject(ii.hbmMask);
    return rows == bm.bmHeight ? hash : 0;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
