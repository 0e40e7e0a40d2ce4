// A window and its controls made from tables: one row per control, its
// place and size in twips, created in table order (which is also the tab
// order).
#pragma once

#include <windows.h>

namespace qm {

enum class ControlKind {
    PictureBox,     // shows a GIF at its natural size; can take the focus; clickable
    Frame,          // container with an etched outline and a caption in its own colours
    FileList,       // single-selection list of file names
    TextBox,        // single-line edit
    MultiLineText,  // multi-line edit, word-wrapped, no scroll bars
    Label,          // centred text on the parent's background; clickable
    PushButton,
};

inline constexpr COLORREF kDefaultColor = CLR_INVALID;
inline constexpr COLORREF kBlack = RGB(0, 0, 0);
inline constexpr COLORREF kLightBlue = RGB(0x80, 0x80, 0xFF);  // &H00FF8080, captions on black

struct ControlSpec {
    int id;
    ControlKind kind;
    int parentId;           // 0: the window itself, else the id of a frame
    int left, top, width, height;  // twips, within the parent's client area
    const wchar_t* text;    // caption or initial text; resource name for pictures
    DWORD style;            // WS_VISIBLE, WS_DISABLED, WS_TABSTOP as the control needs
    COLORREF foreColor;     // text/caption colour, or kDefaultColor
    COLORREF backColor;     // background colour, or kDefaultColor
    const wchar_t* cursor;  // IDC_* pointer over the control, or nullptr for the default
};

struct WindowSpec {
    const wchar_t* className;
    const wchar_t* caption;
    int left, top;          // twips: screen position of the client area's top-left corner
    int width, height;      // twips: client area
    COLORREF backColor;
    int iconId;             // 0: none
};

// Registers the window class (once), creates the window invisible at its
// fixed place and then all its controls. `handles` receives one HWND per
// table row (null for a control that could not be made).
HWND createWindowFromSpec(const WindowSpec& window, const ControlSpec* controls, int count,
                          HWND* handles, WNDPROC proc, HWND owner);

// The handle created for control `id` (nullptr if the table has none).
HWND controlById(const ControlSpec* controls, int count, const HWND* handles, int id);

}  // namespace qm
