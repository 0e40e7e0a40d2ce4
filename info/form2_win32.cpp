/*
 * Shows the Info window as a modal dialog built from a table of controls. showForm2Modal creates
 * it, puts creditsProc in front of the edit box's own procedure, disables the owner and pumps
 * messages until the window is gone. form2Proc routes clicks to the handlers, which either start a
 * link through the System passed in or unload the window. The window, its owner and that System
 * sit in file-wide variables, so one Info window can exist at a time.
 */
#include "info/form2_win32.h"

#include "info/info_text.h"
#include "winui/controls.h"
#include "winui/error_box.h"
#include "winui/window_loop.h"

namespace qm {

namespace {

const WindowSpec kForm2Window = {L"QuillmendForm2", L"Info", 3735, 2835, 4140, 3705, kBlack, 0};

// The Info window's layout, in tab order. Rectangles in twips.
const ControlSpec kForm2Controls[] = {
    {kForm2Text1, ControlKind::MultiLineText, 0, 120, 1200, 3855, 1695, kCreditsText,
     WS_VISIBLE | WS_TABSTOP, kDefaultColor, kDefaultColor, nullptr},
    {kForm2Picture1, ControlKind::PictureBox, 0, 1440, 120, 1200, 960, L"LOGO",
     WS_VISIBLE | WS_TABSTOP, kDefaultColor, kDefaultColor, IDC_CROSS},
    {kForm2Label1, ControlKind::Label, 0, 120, 3000, 3855, 255, kMailLineText, WS_VISIBLE,
     kLightBlue, kDefaultColor, IDC_CROSS},
    {kForm2Command1, ControlKind::PushButton, 0, 1560, 3360, 975, 255, L"OK",
     WS_VISIBLE | WS_TABSTOP, kDefaultColor, kDefaultColor, nullptr},
};
// Counted from the table, so g_controls gets one slot per row when a control is added or removed.
constexpr int kForm2Count = sizeof kForm2Controls / sizeof kForm2Controls[0];

HWND g_form2 = nullptr;
HWND g_owner = nullptr;
HWND g_controls[kForm2Count] = {};
System* g_system = nullptr;
WNDPROC g_plainEditProc = nullptr;  // the edit class's own procedure, under creditsProc

HWND control(int id) { return controlById(kForm2Controls, kForm2Count, g_controls, id); }

// The credits box is a plain multi-line edit, except that Tab leaves it for
// the next control and Esc does nothing (it never closes the window).
LRESULT CALLBACK creditsProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A non-null lParam is the message being dispatched; with null the edit is asked in general,
    // and its plain answer stands.
    if (msg == WM_GETDLGCODE && lParam) {
        const MSG* m = reinterpret_cast<const MSG*>(lParam);
        LRESULT code = CallWindowProcW(g_plainEditProc, hwnd, msg, wParam, lParam);
        // A multi-line edit claims every key. Withdrawing that claim for Tab alone leaves it to
        // dialog navigation, while other keys keep the edit's answer.
        if ((m->message == WM_KEYDOWN || m->message == WM_CHAR) && m->wParam == VK_TAB)
            code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTMESSAGE);
        return code;
    }
    // Passed on, Esc can make a multi-line edit send its parent WM_CLOSE, which form2Proc takes as
    // a request to unload.
    if ((msg == WM_KEYDOWN || msg == WM_CHAR) && wParam == VK_ESCAPE) return 0;
    return CallWindowProcW(g_plainEditProc, hwnd, msg, wParam, lParam);
}

void unloadForm2() {
    // The owner takes input again before the Info window goes, so that the
    // activation returns to it.
    if (g_owner && IsWindow(g_owner)) EnableWindow(g_owner, TRUE);
    // WM_DESTROY arrives before DestroyWindow returns and clears g_form2, so a second call finds
    // nothing to destroy.
    if (g_form2) DestroyWindow(g_form2);
}

void openLinkReportingFailure(const std::wstring& commandLine) {
    if (ErrorCode e = openLink(*g_system, commandLine)) showSystemError(g_form2, e);
}

// ---- Event handlers ----

void Command1_Click() { unloadForm2(); }

void Label1_Click() { openLinkReportingFailure(mailLinkCommandLine()); }

void Picture1_Click() { openLinkReportingFailure(homepageLinkCommandLine()); }

LRESULT CALLBACK form2Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        // BN_CLICKED and STN_CLICKED are both 0, so it is the id that tells the three controls
        // apart.
        if (id == kForm2Command1 && code == BN_CLICKED) Command1_Click();
        else if (id == kForm2Label1 && code == STN_CLICKED) Label1_Click();
        else if (id == kForm2Picture1 && code == STN_CLICKED) Picture1_Click();
        return 0;
    }
    case WM_CLOSE:
        // Handled here instead of by DefWindowProcW, which would destroy the window while the
        // owner is still disabled.
        unloadForm2();
        return 0;
    case WM_ACTIVATE:
        rememberFocusOnActivate(hwnd, wParam);
        return 0;
    case WM_DESTROY:
        g_form2 = nullptr;
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void showForm2Modal(HWND owner, System& system) {
    if (g_form2) return;  // there is only ever one
    g_owner = owner;
    g_system = &system;
    g_form2 = createWindowFromSpec(kForm2Window, kForm2Controls, kForm2Count, g_controls,
                                   form2Proc, owner);
    if (!g_form2) {
        // The owner has not been disabled yet, so it stays usable after a failed creation.
        showSystemError(owner, GetLastError());
        return;
    }
    HWND credits = control(kForm2Text1);
    g_plainEditProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(credits, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(creditsProc)));

    EnableWindow(owner, FALSE);
    // A local copy, because WM_DESTROY sets g_form2 to null while the loop still needs the handle.
    HWND form2 = g_form2;
    showAndFocus(form2);
    runMessageLoop(form2);
    // Repeats the enabling for a window destroyed without unloadForm2; the owner itself may be
    // gone by now.
    if (IsWindow(owner)) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
    g_owner = nullptr;
}

}  // namespace qm
