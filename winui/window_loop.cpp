/*
 * Moves the focus within windows and pumps their messages, keeping its state in window properties.
 * The mark set by markAsOurWindow is what runMessageLoop looks for before it offers a message to
 * the dialog keyboard. A second property holds the control that had the focus when its window was
 * deactivated.
 */
#include "winui/window_loop.h"

namespace qm {

namespace {

constexpr const wchar_t* kOurWindowProp = L"QmForm";
constexpr const wchar_t* kFocusProp = L"QmFocus";

bool canTakeFocus(HWND w) {
    LONG style = GetWindowLongW(w, GWL_STYLE);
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

void markAsOurWindow(HWND window) { SetPropW(window, kOurWindowProp, reinterpret_cast<HANDLE>(1)); }

void showAndFocus(HWND window) {
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    HWND focus = GetFocus();
    // A focus already inside the window stays, as the activation above may have just restored it.
    if (!focus || !IsChild(window, focus)) {
        if (HWND first = firstTabStop(window)) SetFocus(first);
    }
}

void rememberFocusOnActivate(HWND window, WPARAM wParam) {
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(window, focus)) SetPropW(window, kFocusProp, focus);
        return;
    }
    auto saved = static_cast<HWND>(GetPropW(window, kFocusProp));
    // The saved control may have been destroyed, hidden or disabled since; the first tab stop then
    // takes its place.
    if (saved && IsWindow(saved) && IsChild(window, saved) && canTakeFocus(saved))
        SetFocus(saved);
    else if (HWND first = firstTabStop(window))
        SetFocus(first);
}

int runMessageLoop(HWND untilGone) {
    MSG msg;
    // Checked again after each message, so a modal loop ends once its window is destroyed and
    // returns 0.
    while (!untilGone || IsWindow(untilGone)) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // Hand the quit message on to the outer loop.
            if (untilGone) PostQuitMessage(static_cast<int>(msg.wParam));
            return static_cast<int>(msg.wParam);
        }
        if (got == -1) return -1;
        HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        // IsDialogMessageW dispatches what it handles itself, so such a message must not be
        // dispatched a second time below.
        if (root && GetPropW(root, kOurWindowProp) && IsDialogMessageW(root, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

}  // namespace qm
