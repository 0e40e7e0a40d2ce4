// Focus, modal showing and the message loop of our windows.
#pragma once

#include <windows.h>

namespace qm {

// Marks a top-level window as one of ours: the message loop gives it the
// dialog keyboard (Tab, arrows, Enter) although it is no dialog box.
void markAsOurWindow(HWND window);

// Makes the window visible and active and puts the focus on its first
// control in tab order that can take it.
void showAndFocus(HWND window);

// Keeps the focused control of a top-level window across deactivation.
// Call from the window procedure for WM_ACTIVATE.
void rememberFocusOnActivate(HWND window, WPARAM wParam);

// Pumps messages until `window` is destroyed (a modal show) or, with
// nullptr, until the quit message, whose exit code it returns.
int runMessageLoop(HWND untilGone);

}  // namespace qm
