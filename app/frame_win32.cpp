/*
 * Builds a top-level window and its child controls from layout tables measured in twips, and runs
 * the message loop that gives them dialog-style keyboard handling. createWindowFromSpec registers
 * the window classes, places the client area, then creates the controls in table order. Picture
 * boxes, labels and frames share one window procedure, boxProc, whose BoxData arrives through the
 * creation parameter, lives in GWLP_USERDATA and is freed on WM_NCDESTROY. Two window properties
 * carry state between functions: one marks the windows whose messages go through IsDialogMessageW,
 * the other remembers the focused control while the window is inactive.
 */
#include "frame_win32.h"

#include <ole2.h>
#include <olectl.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace qm {

namespace {

constexpr const wchar_t* kFrameClass = L"QmFrame";
constexpr const wchar_t* kPictureClass = L"QmPictureBox";
constexpr const wchar_t* kLabelClass = L"QmLabel";
// Set on each window createWindowFromSpec makes and looked up by runMessageLoop on the root
// window. Only its presence counts, so the stored value is just a non-zero 1.
constexpr const wchar_t* kFormProp = L"QmForm";
constexpr const wchar_t* kFocusProp = L"QmFocus";

// Per-control data of our own control classes.
struct BoxData {
    ControlKind kind;
    // Either colour may be kDefaultColor; a painter that uses it then asks for the system colour
    // at each paint.
    COLORREF fore;
    COLORREF back;
    HCURSOR cursor;
    // Owned: WM_NCDESTROY deletes it. Null when no picture was loaded, and the box then paints as
    // plain button face.
    HBITMAP picture;
    SIZE pictureSize;
    // Borrowed: WM_SETFONT only stores the handle, and nothing here deletes it. Null makes the
    // painters use DEFAULT_GUI_FONT.
    HFONT font;
    bool pressed;
    bool swallowNextUp;  // the release that ends a double-click is no new click
};

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

int screenDpi(bool vertical) {
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, vertical ? LOGPIXELSY : LOGPIXELSX);
    ReleaseDC(nullptr, dc);
    return dpi > 0 ? dpi : 96;
}

// Decodes a GIF stored as RCDATA through the system's picture loader and
// copies it, pixel for pixel, into a bitmap of its natural size.
HBITMAP loadPictureResource(const wchar_t* name, SIZE& size) {
    // Cleared first, so that each early return leaves 0 by 0 beside the null bitmap. On success
    // the caller owns the bitmap and must delete it.
    size = SIZE{0, 0};
    HRSRC res = FindResourceW(instance(), name, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!res) return nullptr;
    DWORD bytes = SizeofResource(instance(), res);
    const void* data = LockResource(LoadResource(instance(), res));
    if (!data || bytes == 0) return nullptr;

    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!mem) return nullptr;
    std::memcpy(GlobalLock(mem), data, bytes);
    GlobalUnlock(mem);
    IStream* stream = nullptr;
    // TRUE hands the memory block to the stream, which frees it at its last Release. Only when the
    // creation fails is the block still ours to free.
    if (FAILED(CreateStreamOnHGlobal(mem, TRUE, &stream))) {
        GlobalFree(mem);
        return nullptr;
    }
    IPicture* picture = nullptr;
    HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(bytes), FALSE, IID_IPicture,
                                reinterpret_cast<void**>(&picture));
    stream->Release();
    if (FAILED(hr) || !picture) return nullptr;

    HBITMAP result = nullptr;
    OLE_HANDLE handle = 0;
    OLE_XSIZE_HIMETRIC hmWidth = 0;
    OLE_YSIZE_HIMETRIC hmHeight = 0;
    BITMAP bm{};
    if (SUCCEEDED(picture->get_Handle(&handle)) && handle &&
        GetObjectW(reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle)), sizeof bm, &bm) &&
        SUCCEEDED(picture->get_Width(&hmWidth)) && SUCCEEDED(picture->get_Height(&hmHeight))) {
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        // Made compatible with the screen, not with dc: a fresh memory DC holds a monochrome
        // bitmap, and one compatible with that would lose the colours.
        result = CreateCompatibleBitmap(screen, bm.bmWidth, bm.bmHeight);
        HGDIOBJ old = SelectObject(dc, result);
        // HIMETRIC y runs upwards, so the source rectangle starts at hmHeight and has a negative
        // height; otherwise the picture would come out upside down.
        picture->Render(dc, 0, 0, bm.bmWidth, bm.bmHeight, 0, hmHeight, hmWidth, -hmHeight,
                        nullptr);
        SelectObject(dc, old);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
        size = SIZE{bm.bmWidth, bm.bmHeight};
    }
    picture->Release();
    return result;
}

// SendMessageW returns only after the parent has handled the click, and by then the handler may
// have destroyed hwnd.
void notifyClick(HWND hwnd) {
    SendMessageW(GetParent(hwnd), WM_COMMAND,
                 MAKEWPARAM(GetDlgCtrlID(hwnd), STN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
}

HBRUSH parentBackground(HWND hwnd) {
    // The brush belongs to the parent's window class, so callers must not delete it. Our frame
    // class registers none, so a label inside a frame gets the button face.
    auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(GetParent(hwnd), GCLP_HBRBACKGROUND));
    return brush ? brush : GetSysColorBrush(COLOR_BTNFACE);
}

void paintFrame(HWND hwnd, HDC dc, const BoxData& d) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH back = CreateSolidBrush(d.back == kDefaultColor ? GetSysColor(COLOR_BTNFACE) : d.back);
    FillRect(dc, &rc, back);
    DeleteObject(back);

    wchar_t caption[256];
    int len = GetWindowTextW(hwnd, caption, 256);
    HGDIOBJ oldFont = SelectObject(dc, d.font ? d.font : GetStockObject(DEFAULT_GUI_FONT));
    SIZE ext{0, 0};
    GetTextExtentPoint32W(dc, caption, len, &ext);
    RECT box = rc;
    // The edge runs through the middle of the caption's height: with text 13 pixels high the box
    // starts at y = 6.
    box.top = ext.cy / 2;
    DrawEdge(dc, &box, EDGE_ETCHED, BF_RECT);
    if (len > 0) {
        SetTextColor(dc, d.fore == kDefaultColor ? GetSysColor(COLOR_WINDOWTEXT) : d.fore);
        SetBkColor(dc, d.back == kDefaultColor ? GetSysColor(COLOR_BTNFACE) : d.back);
        // OPAQUE fills the cells behind the letters and so breaks the edge line under the caption;
        // the text must therefore be drawn after DrawEdge.
        SetBkMode(dc, OPAQUE);
        TextOutW(dc, 8, 0, caption, len);
    }
    SelectObject(dc, oldFont);
}

void paintPicture(HWND hwnd, HDC dc, const BoxData& d) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    if (d.picture) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, d.picture);
        // Natural size from the top-left corner; what lies beyond the box is cut off.
        BitBlt(dc, 0, 0, std::min<LONG>(d.pictureSize.cx, rc.right),
               std::min<LONG>(d.pictureSize.cy, rc.bottom), mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
    }
}

void paintLabel(HWND hwnd, HDC dc, const BoxData& d) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    // Transparent: the parent's background shows through.
    FillRect(dc, &rc, parentBackground(hwnd));
    wchar_t text[512];
    int len = GetWindowTextW(hwnd, text, 512);
    HGDIOBJ oldFont = SelectObject(dc, d.font ? d.font : GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, d.fore == kDefaultColor ? GetSysColor(COLOR_WINDOWTEXT) : d.fore);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text, len, &rc, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, oldFont);
}

LRESULT CALLBACK boxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null until WM_NCCREATE has stored the pointer and again after WM_NCDESTROY has cleared it,
    // which is why the cases test d.
    auto* d = reinterpret_cast<BoxData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        // The pointer is the last argument of CreateWindowExW in createWindowFromSpec. The break
        // lets DefWindowProcW finish the message; returning 0 would cancel the creation.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        break;
    }
    case WM_NCDESTROY:
        if (d) {
            if (d->picture) DeleteObject(d->picture);
            delete d;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        }
        break;
    case WM_SETFONT:
        if (d) d->font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return d ? reinterpret_cast<LRESULT>(d->font) : 0;
    case WM_SETTEXT: {
        // DefWindowProcW stores the text, which the painters read back with GetWindowTextW, but
        // does not repaint the client area.
        LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }
    case WM_SETCURSOR:
        if (d && d->cursor && LOWORD(lParam) == HTCLIENT) {
            SetCursor(d->cursor);
            return TRUE;
        }
        break;
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers every pixel
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint runs even without data because it validates the area; otherwise WM_PAINT
        // would keep coming.
        HDC dc = BeginPaint(hwnd, &ps);
        if (d) {
            switch (d->kind) {
            case ControlKind::Frame: paintFrame(hwnd, dc, *d); break;
            case ControlKind::PictureBox: paintPicture(hwnd, dc, *d); break;
            case ControlKind::Label: paintLabel(hwnd, dc, *d); break;
            default: break;
            }
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_GETDLGCODE:
        // A focused picture box keeps the arrow keys (they do nothing) rather
        // than letting them move the focus.
        if (d && d->kind == ControlKind::PictureBox) return DLGC_WANTARROWS;
        break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (d && d->kind != ControlKind::Frame) {
            if (d->kind == ControlKind::PictureBox && (GetWindowLongW(hwnd, GWL_STYLE) & WS_TABSTOP))
                SetFocus(hwnd);
            // The capture brings the release here even when the pointer has left the control by
            // then.
            SetCapture(hwnd);
            d->pressed = true;
            // Windows sends a double-click as down, up, double-click, up. The first release
            // reports the click and the second is swallowed, so the pair counts once.
            d->swallowNextUp = (msg == WM_LBUTTONDBLCLK);
            return 0;
        }
        break;
    case WM_LBUTTONUP:
        if (d && d->pressed) {
            d->pressed = false;
            // This sends WM_CAPTURECHANGED at once, which clears pressed again but leaves
            // swallowNextUp for the test below.
            ReleaseCapture();
            // Under capture the pointer may be left of or above the control: x = -5 arrives as
            // 65531 in the low word, and the cast to short restores the sign.
            POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            RECT rc;
            GetClientRect(hwnd, &rc);
            bool wasDouble = d->swallowNextUp;
            d->swallowNextUp = false;
            // Letting go outside the control cancels the click. The handler may destroy this
            // window and d with it, so nothing may use d after the call.
            if (!wasDouble && PtInRect(&rc, pt)) notifyClick(hwnd);
            return 0;
        }
        break;
    case WM_CAPTURECHANGED:
        if (d) d->pressed = false;
        break;
    // A frame is only a container: what its controls report goes to the window.
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
        // Passed on unchanged, so the window sees the control's own id and handle. Nested frames
        // hand the message up one level at a time.
        if (d && d->kind == ControlKind::Frame)
            return SendMessageW(GetParent(hwnd), msg, wParam, lParam);
        break;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void registerControlClasses() {
    static bool done = false;
    if (done) return;
    const wchar_t* names[] = {kFrameClass, kPictureClass, kLabelClass};
    for (const wchar_t* name : names) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // Without CS_DBLCLKS the second press would arrive as a plain WM_LBUTTONDOWN, and a
        // double-click would report two clicks.
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = boxProc;
        wc.hInstance = instance();
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = name;
        RegisterClassExW(&wc);
    }
    done = true;
}

void registerWindowClass(const WindowSpec& w, WNDPROC proc) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // The first spec to use a class name fixes the procedure, background and icon for later
    // windows of that class.
    if (GetClassInfoExW(instance(), w.className, &existing)) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = CreateSolidBrush(w.backColor);
    if (w.iconId) {
        // The icon at its own size (LoadIcon would scale it to the system's
        // default size); the small one is derived by the system.
        wc.hIcon = static_cast<HICON>(LoadImageW(instance(), MAKEINTRESOURCEW(w.iconId), IMAGE_ICON,
                                                 0, 0, LR_DEFAULTCOLOR));
    }
    wc.lpszClassName = w.className;
    RegisterClassExW(&wc);
}

struct ClassAndStyle {
    const wchar_t* cls;
    DWORD style;
    DWORD exStyle;
};

ClassAndStyle classFor(ControlKind kind) {
    switch (kind) {
    case ControlKind::PictureBox: return {kPictureClass, 0, 0};
    // WS_EX_CONTROLPARENT lets the Tab key and firstTabStop go into the frame; WS_CLIPCHILDREN
    // keeps paintFrame's fill off the controls inside.
    case ControlKind::Frame: return {kFrameClass, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT};
    case ControlKind::FileList:
        return {L"LISTBOX", WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS,
                WS_EX_CLIENTEDGE};
    case ControlKind::TextBox: return {L"EDIT", ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE};
    case ControlKind::MultiLineText:
        // ES_AUTOVSCROLL keeps the box editable once its text fills it.
        return {L"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_LEFT, WS_EX_CLIENTEDGE};
    case ControlKind::Label: return {kLabelClass, 0, 0};
    case ControlKind::PushButton: return {L"BUTTON", BS_PUSHBUTTON, 0};
    }
    return {L"STATIC", 0, 0};
}

bool canTakeFocus(HWND w) {
    LONG style = GetWindowLongW(w, GWL_STYLE);
    // IsWindowVisible looks at the parents too, so nothing qualifies while the window is hidden;
    // showAndFocus therefore shows it before searching.
    return (style & WS_TABSTOP) && IsWindowVisible(w) && IsWindowEnabled(w);
}

// The first control in tab (z-)order that can take the focus, looking into
// containers.
HWND firstTabStop(HWND parent) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (canTakeFocus(c)) return c;
        if ((GetWindowLongW(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && IsWindowVisible(c) &&
            IsWindowEnabled(c)) {
            if (HWND inner = firstTabStop(c)) return inner;
        }
    }
    return nullptr;
}

}  // namespace

int twipsToPixels(int twips, bool vertical) {
    // An inch has 1440 twips, so at 96 DPI 15 twips make one pixel. MulDiv rounds to the nearest:
    // 100 twips are 6.67 pixels and give 7.
    return MulDiv(twips, screenDpi(vertical), 1440);
}

HWND createWindowFromSpec(const WindowSpec& w, const ControlSpec* controls, int count,
                          HWND* handles, WNDPROC proc, HWND owner) {
    registerControlClasses();
    registerWindowClass(w, proc);

    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_TOOLWINDOW;
    const int x = twipsToPixels(w.left, false);
    const int y = twipsToPixels(w.top, true);
    const int cw = twipsToPixels(w.width, false);
    const int ch = twipsToPixels(w.height, true);
    RECT rc{x, y, x + cw, y + ch};
    AdjustWindowRectEx(&rc, style, FALSE, exStyle);
    // Without WS_VISIBLE the window stays hidden while it is corrected and filled. proc already
    // receives messages during this call, before handles has any entry.
    HWND hwnd = CreateWindowExW(exStyle, w.className, w.caption, style, rc.left, rc.top,
                                rc.right - rc.left, rc.bottom - rc.top, owner, nullptr,
                                instance(), nullptr);
    if (!hwnd) return nullptr;
    SetPropW(hwnd, kFormProp, reinterpret_cast<HANDLE>(1));

    // The client area must stand exactly where the layout says, whatever
    // frame the system draws around it.
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    RECT client;
    GetClientRect(hwnd, &client);
    // If the client area landed at x = 103 where 100 was asked for, the window moves by -3; a
    // client area 2 pixels too narrow makes it 2 wider.
    if (origin.x != x || origin.y != y || client.right != cw || client.bottom != ch) {
        RECT win;
        GetWindowRect(hwnd, &win);
        SetWindowPos(hwnd, nullptr, win.left + (x - origin.x), win.top + (y - origin.y),
                     (win.right - win.left) + (cw - client.right),
                     (win.bottom - win.top) + (ch - client.bottom),
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }

    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (int i = 0; i < count; ++i) {
        const ControlSpec& c = controls[i];
        HWND parent = hwnd;
        // Only controls already created are searched, so a frame must stand before its contents in
        // the table. An unknown parentId leaves the window itself as the parent.
        for (int j = 0; j < i; ++j)
            if (controls[j].id == c.parentId) parent = handles[j];
        ClassAndStyle cs = classFor(c.kind);
        BoxData* data = nullptr;
        const bool ours = c.kind == ControlKind::PictureBox || c.kind == ControlKind::Frame ||
                          c.kind == ControlKind::Label;
        if (ours) {
            // The values follow the field order of BoxData, so a new or moved field must be
            // matched here.
            data = new BoxData{c.kind, c.foreColor, c.backColor,
                               c.cursor ? LoadCursorW(nullptr, c.cursor) : nullptr,
                               nullptr, SIZE{0, 0}, font, false, false};
            if (c.kind == ControlKind::PictureBox && c.text)
                data->picture = loadPictureResource(c.text, data->pictureSize);
        }
        // For a picture box, text names the resource to load and is no caption.
        const wchar_t* text = c.kind == ControlKind::PictureBox ? L"" : c.text;
        // For a child window the menu argument is its control id, which notifyClick reads back
        // with GetDlgCtrlID. The position counts from the client area of the parent chosen above.
        handles[i] = CreateWindowExW(cs.exStyle, cs.cls, text, WS_CHILD | cs.style | c.style,
                                     twipsToPixels(c.left, false), twipsToPixels(c.top, true),
                                     twipsToPixels(c.width, false), twipsToPixels(c.height, true),
                                     parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                                     instance(), data);
        if (!handles[i]) {
            delete data;
            continue;
        }
        SendMessageW(handles[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    return hwnd;
}

HWND controlById(const ControlSpec* controls, int count, const HWND* handles, int id) {
    // handles runs parallel to controls. Null means that the id is not in the table or that its
    // control could not be created.
    for (int i = 0; i < count; ++i)
        if (controls[i].id == id) return handles[i];
    return nullptr;
}

void showAndFocus(HWND window) {
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    HWND focus = GetFocus();
    if (!focus || !IsChild(window, focus)) {
        if (HWND first = firstTabStop(window)) SetFocus(first);
    }
}

bool rememberFocusOnActivate(HWND window, WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // When no child has the focus, the control remembered earlier stays remembered.
        if (focus && IsChild(window, focus)) SetPropW(window, kFocusProp, focus);
    } else {
        auto saved = static_cast<HWND>(GetPropW(window, kFocusProp));
        // The remembered control may have been destroyed, hidden or disabled in the meantime; the
        // first tab stop then takes its place.
        if (saved && IsWindow(saved) && IsChild(window, saved) && canTakeFocus(saved))
            SetFocus(saved);
        else if (HWND first = firstTabStop(window))
            SetFocus(first);
    }
    return true;
}

int runMessageLoop(HWND untilGone) {
    MSG msg;
    // A null handle means run until WM_QUIT. With a window this is a nested loop that returns 0
    // once the window is destroyed, which is noticed after the message that destroyed it.
    while (!untilGone || IsWindow(untilGone)) {
        BOOL r = GetMessageW(&msg, nullptr, 0, 0);
        if (r == 0) {
            // Hand the quit message on to the outer loop.
            if (untilGone) PostQuitMessage(static_cast<int>(msg.wParam));
            return static_cast<int>(msg.wParam);
        }
        if (r == -1) return -1;
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        // When IsDialogMessageW returns true it has already processed the message, so dispatching
        // it again would deliver it twice.
        if (root && GetPropW(root, kFormProp) && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

void showSystemError(HWND owner, DWORD code) {
    // The system's own wording: German where the system has it, else US English.
    const WORD languages[] = {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN),
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
    std::wstring text;
    for (WORD lang : languages) {
        wchar_t* buffer = nullptr;
        // With ALLOCATE_BUFFER the function stores a pointer in buffer, hence the cast.
        // IGNORE_INSERTS leaves marks such as %1 as they are, since no arguments are supplied.
        DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, lang, reinterpret_cast<wchar_t*>(&buffer), 0,
                                 nullptr);
        if (n && buffer) {
            text.assign(buffer, n);
            LocalFree(buffer);
            break;
        }
    }
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    // A code without a text in any of the languages still shows something: 12345 gives "Error
    // 12345".
    if (text.empty()) text = L"Error " + std::to_wstring(code);
    MessageBoxW(owner, text.c_str(), kAppTitle, MB_OK | MB_ICONERROR);
}

void showMessage(HWND owner, const wchar_t* text, UINT icon) {
    MessageBoxW(owner, text, kAppTitle, MB_OK | icon);
}

}  // namespace qm
