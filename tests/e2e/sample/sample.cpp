// qmsample: a small window the harness's own test drives, shaped like the
// program's windows (a top-level window, a push button, a label, a list box
// inside a container window, an edit box).
//
// Window class "QmSample", title "Sample", client area 400x300 pixels at
// screen (100,100), background RGB(20,80,C0) with an FF4000 square at client
// (300,200)-(340,240).
//   1001 button "Go": each click sets the label to "clicked" and counts.
//   1002 label, starts as "ready"; the hand pointer is shown over it.
//   1010 container at (10,50) 220x150, cross pointer, forwards WM_COMMAND
//        1003 list box inside it: LBN_SELCHANGE copies the item into the
//        label, LBN_DBLCLK sets "double: <item>".
//   1004 edit box, focused at start.
// The exit code is the number of clicks on "Go".
#include <windows.h>

namespace {

const COLORREF kBack = RGB(0x20, 0x80, 0xC0);
const COLORREF kSquare = RGB(0xFF, 0x40, 0x00);
const wchar_t* const kItems[] = {L"Erster", L"Zweiter \u00e4\u20ac", L"Dritter Eintrag"};

HWND g_label, g_list, g_edit;
int g_clicks;
HBRUSH g_backBrush;

LRESULT CALLBACK frameProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_COMMAND) return SendMessageW(GetParent(h), msg, wp, lp);
    return DefWindowProcW(h, msg, wp, lp);
}

void showItem(const wchar_t* prefix) {
    LRESULT sel = SendMessageW(g_list, LB_GETCURSEL, 0, 0);
    if (sel == LB_ERR) return;
    wchar_t item[128] = {0};
    SendMessageW(g_list, LB_GETTEXT, (WPARAM)sel, (LPARAM)item);
    wchar_t text[160];
    wsprintfW(text, L"%s%s", prefix, item);
    SetWindowTextW(g_label, text);
}

LRESULT CALLBACK mainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            int id = LOWORD(wp), code = HIWORD(wp);
            if (id == 1001 && code == BN_CLICKED) {
                ++g_clicks;
                SetWindowTextW(g_label, L"clicked");
            } else if (id == 1003 && code == LBN_SELCHANGE) {
                showItem(L"");
            } else if (id == 1003 && code == LBN_DBLCLK) {
                showItem(L"double: ");
            }
            return 0;
        }
        case WM_SETCURSOR:
            if ((HWND)wp == g_label && LOWORD(lp) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        case WM_CTLCOLORSTATIC:
            SetBkColor((HDC)wp, kBack);
            SetTextColor((HDC)wp, RGB(0xFF, 0xFF, 0xFF));
            return (LRESULT)g_backBrush;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT sq = {300, 200, 340, 240};
            HBRUSH b = CreateSolidBrush(kSquare);
            FillRect(dc, &sq, b);
            DeleteObject(b);
            EndPaint(h, &ps);
            return 0;
        }
        case WM_CLOSE:
            DestroyWindow(h);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(g_clicks);
            return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
    g_backBrush = CreateSolidBrush(kBack);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = mainProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = g_backBrush;
    wc.lpszClassName = L"QmSample";
    RegisterClassW(&wc);

    WNDCLASSW fc = {};
    fc.lpfnWndProc = frameProc;
    fc.hInstance = inst;
    fc.hCursor = LoadCursorW(nullptr, IDC_CROSS);
    fc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    fc.lpszClassName = L"QmSampleFrame";
    RegisterClassW(&fc);

    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT r = {100, 100, 500, 400};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    HWND top = CreateWindowExW(0, L"QmSample", L"Sample", style, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, nullptr, nullptr, inst, nullptr);

    CreateWindowExW(0, L"BUTTON", L"Go", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 10, 10,
                    80, 25, top, (HMENU)1001, inst, nullptr);
    g_label = CreateWindowExW(0, L"STATIC", L"ready", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 100, 14, 200,
                              20, top, (HMENU)1002, inst, nullptr);
    HWND frame = CreateWindowExW(WS_EX_CONTROLPARENT, L"QmSampleFrame", L"", WS_CHILD | WS_VISIBLE,
                                 10, 50, 220, 150, top, (HMENU)1010, inst, nullptr);
    g_list = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY, 10, 10, 200,
                             100, frame, (HMENU)1003, inst, nullptr);
    for (const wchar_t* item : kItems) SendMessageW(g_list, LB_ADDSTRING, 0, (LPARAM)item);
    g_edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                             WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 10, 210, 200, 24, top,
                             (HMENU)1004, inst, nullptr);

    HFONT font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    HWND withFont[] = {GetDlgItem(top, 1001), g_label, g_list, g_edit};
    for (HWND c : withFont) SendMessageW(c, WM_SETFONT, (WPARAM)font, FALSE);

    ShowWindow(top, SW_SHOW);
    UpdateWindow(top);
    SetForegroundWindow(top);
    SetFocus(g_edit);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(top, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DeleteObject(g_backBrush);
    return (int)msg.wParam;
}
