/*
 * Paints the program's own controls and answers their messages. Each message enters
 * ownControlProc, which takes the control's data block from the window's user data and offers the
 * message to handleLook, handleMouse and forwardFromFrame in turn. The first one to handle it ends
 * the search; what none of them handles goes to DefWindowProcW. The block arrives with WM_NCCREATE
 * and is freed at WM_NCDESTROY, so the handlers can count on it in between.
 */
#include "winui/own_controls.h"

#include <algorithm>

#include "winui/picture.h"

namespace qm {

// State of one control. The picture belongs to the block and is deleted with it; the font and the
// cursor are only borrowed.
struct OwnControlData {
    ControlKind kind;
    COLORREF fore;
    COLORREF back;
    HCURSOR cursor;
    HBITMAP picture;
    SIZE pictureSize;
    HFONT font;
    bool pressed;
    bool swallowNextUp;  // the release that ends a double-click is no new click
};

namespace {

constexpr const wchar_t* kFrameClass = L"QmFrame";
constexpr const wchar_t* kPictureClass = L"QmPictureBox";
constexpr const wchar_t* kLabelClass = L"QmLabel";

// Looked up at each paint, so a changed system colour shows the next time the control is drawn.
COLORREF orSystem(COLORREF color, int systemColor) {
    return color == kDefaultColor ? GetSysColor(systemColor) : color;
}

// A class registered without a brush yields null here, and the button face colour is used. The
// caller owns neither brush and must not delete it.
HBRUSH parentBackground(HWND hwnd) {
    auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrW(GetParent(hwnd), GCLP_HBRBACKGROUND));
    return brush ? brush : GetSysColorBrush(COLOR_BTNFACE);
}

void paintFrame(HWND hwnd, HDC dc, const OwnControlData& data) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    HBRUSH back = CreateSolidBrush(orSystem(data.back, COLOR_BTNFACE));
    FillRect(dc, &rc, back);
    DeleteObject(back);

    wchar_t caption[256];
    int len = GetWindowTextW(hwnd, caption, 256);
    HGDIOBJ oldFont = SelectObject(dc, data.font ? data.font : GetStockObject(DEFAULT_GUI_FONT));
    SIZE ext{0, 0};
    GetTextExtentPoint32W(dc, caption, len, &ext);
    // The outline runs through the middle of the caption's line.
    RECT outline = rc;
    // With a text 16 pixels high, the top edge lies at y 8.
    outline.top = ext.cy / 2;
    DrawEdge(dc, &outline, EDGE_ETCHED, BF_RECT);
    if (len > 0) {
        SetTextColor(dc, orSystem(data.fore, COLOR_WINDOWTEXT));
        SetBkColor(dc, orSystem(data.back, COLOR_BTNFACE));
        // OPAQUE fills the text's cells with the background colour, which interrupts the outline
        // behind the caption.
        SetBkMode(dc, OPAQUE);
        TextOutW(dc, 8, 0, caption, len);
    }
    SelectObject(dc, oldFont);
}

void paintPicture(HWND hwnd, HDC dc, const OwnControlData& data) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    // The whole box is filled first because WM_ERASEBKGND erases nothing: without this, a missing
    // or small picture would leave old pixels standing.
    FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
    if (!data.picture) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, data.picture);
    // Natural size from the top-left corner; what lies beyond the box is cut off.
    BitBlt(dc, 0, 0, std::min<LONG>(data.pictureSize.cx, rc.right),
           std::min<LONG>(data.pictureSize.cy, rc.bottom), mem, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory DC before that DC is deleted, and it must be free to be
    // selected again at the next paint.
    SelectObject(mem, old);
    DeleteDC(mem);
}

void paintLabel(HWND hwnd, HDC dc, const OwnControlData& data) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    // Transparent: the parent's background shows through.
    FillRect(dc, &rc, parentBackground(hwnd));
    wchar_t text[512];
    int len = GetWindowTextW(hwnd, text, 512);
    HGDIOBJ oldFont = SelectObject(dc, data.font ? data.font : GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, orSystem(data.fore, COLOR_WINDOWTEXT));
    SetBkMode(dc, TRANSPARENT);
    // DT_NOPREFIX shows an ampersand as itself instead of underlining the letter after it.
    DrawTextW(dc, text, len, &rc, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, oldFont);
}

void paint(HWND hwnd, const OwnControlData& data) {
    PAINTSTRUCT ps;
    // Needed for every kind: BeginPaint validates the update region, and without it WM_PAINT would
    // keep coming.
    HDC dc = BeginPaint(hwnd, &ps);
    switch (data.kind) {
    case ControlKind::Frame: paintFrame(hwnd, dc, data); break;
    case ControlKind::PictureBox: paintPicture(hwnd, dc, data); break;
    case ControlKind::Label: paintLabel(hwnd, dc, data); break;
    default: break;
    }
    EndPaint(hwnd, &ps);
}

// Font, text, pointer, painting and keyboard: true when handled, with `result`.
bool handleLook(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, OwnControlData& data,
                LRESULT& result) {
    switch (msg) {
    case WM_SETFONT:
        data.font = reinterpret_cast<HFONT>(wParam);
        if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
        result = 0;
        return true;
    case WM_GETFONT:
        result = reinterpret_cast<LRESULT>(data.font);
        return true;
    case WM_SETTEXT:
        // DefWindowProcW stores the text, and the paint functions read it back with
        // GetWindowTextW. The repaint has to be requested here for the new text to appear.
        result = DefWindowProcW(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return true;
    case WM_SETCURSOR:
        // Without a pointer of its own, or outside the client area, the control leaves the choice
        // to DefWindowProcW.
        if (!data.cursor || LOWORD(lParam) != HTCLIENT) return false;
        SetCursor(data.cursor);
        result = TRUE;
        return true;
    case WM_ERASEBKGND:
        result = 1;  // WM_PAINT covers every pixel
        return true;
    case WM_PAINT:
        paint(hwnd, data);
        result = 0;
        return true;
    case WM_GETDLGCODE:
        // A focused picture box keeps the arrow keys (they do nothing) rather
        // than letting them move the focus.
        if (data.kind != ControlKind::PictureBox) return false;
        result = DLGC_WANTARROWS;
        return true;
    default:
        return false;
    }
}

// A click is a press and a release inside the control; it is reported to
// the parent as STN_CLICKED. Frames take no clicks.
bool handleMouse(HWND hwnd, UINT msg, LPARAM lParam, OwnControlData& data) {
    switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (data.kind == ControlKind::Frame) return false;
        if (data.kind == ControlKind::PictureBox && (GetWindowLongW(hwnd, GWL_STYLE) & WS_TABSTOP))
            SetFocus(hwnd);
        // The capture brings the release here even when the pointer has left the control by then.
        SetCapture(hwnd);
        data.pressed = true;
        // A double-click arrives as down, up, double-click, up. The first up reports a click and
        // this flag silences the second, so the parent gets one STN_CLICKED.
        data.swallowNextUp = (msg == WM_LBUTTONDBLCLK);
        return true;
    case WM_LBUTTONUP: {
        if (!data.pressed) return false;
        data.pressed = false;
        // Sends WM_CAPTURECHANGED back into this procedure before it returns.
        ReleaseCapture();
        // The casts keep the sign, since a captured pointer can be left of or above the control:
        // -5 arrives as 0xFFFB and would otherwise read as 65531.
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        RECT rc;
        GetClientRect(hwnd, &rc);
        const bool endsDoubleClick = data.swallowNextUp;
        data.swallowNextUp = false;
        // The parent may destroy this control while it handles the command, which frees data, so
        // data must not be touched after the send.
        if (!endsDoubleClick && PtInRect(&rc, pt))
            SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), STN_CLICKED),
                         reinterpret_cast<LPARAM>(hwnd));
        return true;
    }
    case WM_CAPTURECHANGED:
        // Also reached when another window takes the capture: the press is dropped, and a later
        // release reports nothing.
        data.pressed = false;
        return false;
    default:
        return false;
    }
}

// A frame is only a container: what its controls report goes to the window.
bool forwardFromFrame(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                      const OwnControlData& data, LRESULT& result) {
    if (data.kind != ControlKind::Frame) return false;
    switch (msg) {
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
        // wParam and lParam pass unchanged, so the receiver sees the control's own id and handle.
        // A frame inside a frame repeats the step one level up.
        result = SendMessageW(GetParent(hwnd), msg, wParam, lParam);
        return true;
    default:
        return false;
    }
}

LRESULT CALLBACK ownControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* data = reinterpret_cast<OwnControlData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!data) return DefWindowProcW(hwnd, msg, wParam, lParam);
    LRESULT result = 0;
    if (handleLook(hwnd, msg, wParam, lParam, *data, result)) return result;
    if (handleMouse(hwnd, msg, lParam, *data)) return 0;
    if (forwardFromFrame(hwnd, msg, wParam, lParam, *data, result)) return result;
    // The last message a window gets. Clearing the user data makes sure the freed block cannot be
    // reached through it.
    if (msg == WM_NCDESTROY) {
        freeOwnControlData(data);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void registerOwnControlClasses() {
    static bool done = false;
    if (done) return;
    for (const wchar_t* name : {kFrameClass, kPictureClass, kLabelClass}) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // Without CS_DBLCLKS the second press would arrive as WM_LBUTTONDOWN and count as a new
        // click.
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = ownControlProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = name;
        RegisterClassExW(&wc);
    }
    done = true;
}

}  // namespace

// Must agree with ownControlClass and classFor: a kind named here gets a data block, which only
// ownControlProc takes over and frees.
bool isOwnControl(ControlKind kind) {
    return kind == ControlKind::PictureBox || kind == ControlKind::Frame ||
           kind == ControlKind::Label;
}

const wchar_t* ownControlClass(ControlKind kind) {
    registerOwnControlClasses();
    switch (kind) {
    case ControlKind::PictureBox: return kPictureClass;
    case ControlKind::Frame: return kFrameClass;
    case ControlKind::Label: return kLabelClass;
    default: return nullptr;
    }
}

OwnControlData* newOwnControlData(const ControlSpec& spec, HFONT font) {
    // The values fill OwnControlData in the order of its fields, so the two must change together.
    auto* data = new OwnControlData{spec.kind, spec.foreColor, spec.backColor,
                                    spec.cursor ? LoadCursorW(nullptr, spec.cursor) : nullptr,
                                    nullptr, SIZE{0, 0}, font, false, false};
    if (spec.kind == ControlKind::PictureBox && spec.text)
        data->picture = loadPictureResource(spec.text, data->pictureSize);
    return data;
}

void freeOwnControlData(OwnControlData* data) {
    if (!data) return;
    if (data->picture) DeleteObject(data->picture);
    delete data;
}

}  // namespace qm
