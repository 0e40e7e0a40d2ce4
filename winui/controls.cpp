/*
 * Turns a window table into real windows. createWindowFromSpec registers the class, makes the
 * top-level window, corrects its position, then creates the controls row by row, converting twips
 * with one TwipsScale. Each handle is stored under its row index, which is how later rows find
 * their parent and how controlById finds a control. The kinds drawn by the program itself also get
 * a data block as their creation parameter.
 */
#include "winui/controls.h"

#include "winui/own_controls.h"
#include "winui/twips.h"
#include "winui/window_loop.h"

namespace qm {

namespace {

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

void registerWindowClass(const WindowSpec& window, WNDPROC proc) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // A class name can be registered only once per module, so a second window of the same name
    // keeps the first one's procedure, brush and icon.
    if (GetClassInfoExW(instance(), window.className, &existing)) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Once registered, the brush belongs to the class and must not be deleted here. Labels placed
    // directly in the window read it from the class to paint their background.
    wc.hbrBackground = CreateSolidBrush(window.backColor);
    if (window.iconId) {
        // The icon at its own size (LoadIcon would scale it to the system's
        // default size); the small one is derived by the system.
        wc.hIcon = static_cast<HICON>(LoadImageW(instance(), MAKEINTRESOURCEW(window.iconId),
                                                 IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
    }
    wc.lpszClassName = window.className;
    RegisterClassExW(&wc);
}

// The client area must stand exactly where the layout says, whatever frame
// the system draws around it.
void placeClientArea(HWND hwnd, const RECT& wanted) {
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    RECT client;
    GetClientRect(hwnd, &client);
    const LONG width = wanted.right - wanted.left;
    const LONG height = wanted.bottom - wanted.top;
    if (origin.x == wanted.left && origin.y == wanted.top && client.right == width &&
        client.bottom == height)
        return;
    RECT win;
    GetWindowRect(hwnd, &win);
    // The window moves by the error of its client origin and grows by the error of its client
    // size. If the client area should start at x 100 but starts at 103, the left edge moves 3
    // pixels to the left.
    SetWindowPos(hwnd, nullptr, win.left + (wanted.left - origin.x), win.top + (wanted.top - origin.y),
                 (win.right - win.left) + (width - client.right),
                 (win.bottom - win.top) + (height - client.bottom), SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND createTopLevel(const WindowSpec& window, const TwipsScale& scale, HWND owner) {
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_TOOLWINDOW;
    const int x = scale.horizontal(window.left);
    const int y = scale.vertical(window.top);
    const RECT client{x, y, x + scale.horizontal(window.width), y + scale.vertical(window.height)};
    RECT rc = client;
    // Grows the wanted client rectangle by the frame expected for these styles. The real frame can
    // differ, so placeClientArea measures and corrects it after creation.
    AdjustWindowRectEx(&rc, style, FALSE, exStyle);
    HWND hwnd = CreateWindowExW(exStyle, window.className, window.caption, style, rc.left, rc.top,
                                rc.right - rc.left, rc.bottom - rc.top, owner, nullptr,
                                instance(), nullptr);
    if (!hwnd) return nullptr;
    markAsOurWindow(hwnd);
    placeClientArea(hwnd, client);
    return hwnd;
}

struct ClassAndStyle {
    const wchar_t* className;
    DWORD style;
    DWORD exStyle;
};

ClassAndStyle classFor(ControlKind kind) {
    switch (kind) {
    case ControlKind::PictureBox: return {ownControlClass(kind), 0, 0};
    // WS_EX_CONTROLPARENT lets the Tab key and firstTabStop reach the controls inside the frame.
    case ControlKind::Frame: return {ownControlClass(kind), WS_CLIPCHILDREN, WS_EX_CONTROLPARENT};
    case ControlKind::FileList:
        // LBS_NOTIFY makes the list report selection changes and double-clicks to its parent.
        // LBS_NOINTEGRALHEIGHT keeps the height from the table, which would otherwise shrink to
        // whole rows.
        return {L"LISTBOX", WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS,
                WS_EX_CLIENTEDGE};
    case ControlKind::TextBox: return {L"EDIT", ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE};
    case ControlKind::MultiLineText:
        // ES_AUTOVSCROLL keeps the box editable once its text fills it.
        return {L"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_LEFT, WS_EX_CLIENTEDGE};
    case ControlKind::Label: return {ownControlClass(kind), 0, 0};
    case ControlKind::PushButton: return {L"BUTTON", BS_PUSHBUTTON, 0};
    }
    return {L"STATIC", 0, 0};
}

HWND createControl(const ControlSpec& spec, HWND parent, const TwipsScale& scale, HFONT font) {
    const ClassAndStyle cls = classFor(spec.kind);
    OwnControlData* data = isOwnControl(spec.kind) ? newOwnControlData(spec, font) : nullptr;
    // A picture box's text names its picture; it shows no text of its own.
    const wchar_t* text = spec.kind == ControlKind::PictureBox ? L"" : spec.text;
    // For a child window the menu parameter carries the control id. The last parameter reaches
    // ownControlProc in WM_NCCREATE and is null for the system's classes.
    HWND hwnd = CreateWindowExW(cls.exStyle, cls.className, text, WS_CHILD | cls.style | spec.style,
                                scale.horizontal(spec.left), scale.vertical(spec.top),
                                scale.horizontal(spec.width), scale.vertical(spec.height), parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance(),
                                data);
    if (!hwnd) {
        freeOwnControlData(data);
        return nullptr;
    }
    SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return hwnd;
}

}  // namespace

HWND createWindowFromSpec(const WindowSpec& window, const ControlSpec* controls, int count,
                          HWND* handles, WNDPROC proc, HWND owner) {
    registerWindowClass(window, proc);
    const TwipsScale scale;
    HWND hwnd = createTopLevel(window, scale, owner);
    if (!hwnd) return nullptr;
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (int i = 0; i < count; ++i) {
        // A frame's row comes before the rows of the controls it holds.
        HWND parent = hwnd;
        // Only earlier rows have handles yet. A parentId that no earlier row carries leaves the
        // control in the window itself.
        for (int j = 0; j < i; ++j)
            if (controls[j].id == controls[i].parentId) parent = handles[j];
        handles[i] = createControl(controls[i], parent, scale, font);
    }
    return hwnd;
}

HWND controlById(const ControlSpec* controls, int count, const HWND* handles, int id) {
    for (int i = 0; i < count; ++i)
        if (controls[i].id == id) return handles[i];
    return nullptr;
}

}  // namespace qm
