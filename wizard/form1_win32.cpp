/*
 * Builds the wizard window, fills its two file lists and turns its clicks into a run of the Patch
 * command. A choice in a list is copied into a hidden text field, and the button handler later
 * works from those fields, not from the lists. The handlers share file-level globals: the window,
 * its control handles, the system and the launcher. These are set in startForm1 and, apart from
 * the control handles, cleared on WM_DESTROY, so there can be one such window at a time.
 */
#include "wizard/form1_win32.h"

#include <memory>
#include <string>
#include <vector>

#include "info/form2_win32.h"
#include "winui/controls.h"
#include "winui/error_box.h"
#include "winui/window_loop.h"
#include "wizard/batch.h"
#include "wizard/file_rules.h"
#include "wizard/selection.h"

namespace qm {

namespace {

const WindowSpec kForm1Window = {L"QuillmendForm1", kAppTitle, 3405, 2175, 4815, 5055, kBlack, 1};

// The wizard's layout, in tab order. Rectangles in twips.
const ControlSpec kForm1Controls[] = {
    {kForm1Picture1, ControlKind::PictureBox, 0, 120, 120, 4455, 1800, L"BANNER",
     WS_VISIBLE | WS_TABSTOP, kDefaultColor, kDefaultColor, nullptr},
    {kForm1Frame1, ControlKind::Frame, 0, 120, 2040, 2175, 2415, L"Select *.bin image",
     WS_VISIBLE, kLightBlue, kBlack, nullptr},
    {kForm1File1, ControlKind::FileList, kForm1Frame1, 120, 240, 1935, 2010, L"",
     WS_VISIBLE | WS_TABSTOP, kDefaultColor, kDefaultColor, nullptr},
    {kForm1Frame2, ControlKind::Frame, 0, 2520, 2040, 2175, 2415, L"Select *.ppf file",
     WS_VISIBLE, kLightBlue, kBlack, nullptr},
    {kForm1File2, ControlKind::FileList, kForm1Frame2, 120, 240, 1935, 2010, L"",
     WS_VISIBLE | WS_TABSTOP, kDefaultColor, kDefaultColor, nullptr},
    // The working fields (see wizard/selection.h): created hidden and never shown.
    {kForm1Text1, ControlKind::TextBox, 0, 360, 240, 2655, 285, kInitialImageField, WS_TABSTOP,
     kDefaultColor, kDefaultColor, nullptr},
    {kForm1Text2, ControlKind::TextBox, 0, 3360, 240, 2655, 285, kInitialPatchField, WS_TABSTOP,
     kDefaultColor, kDefaultColor, nullptr},
    {kForm1Text3, ControlKind::TextBox, 0, 360, 720, 5655, 285, kInitialCommandField, WS_TABSTOP,
     kDefaultColor, kDefaultColor, nullptr},
    {kForm1Command1, ControlKind::PushButton, 0, 2040, 4680, 735, 255, L"Patch",
     WS_VISIBLE | WS_TABSTOP | WS_DISABLED, kDefaultColor, kDefaultColor, nullptr},
    {kForm1Command2, ControlKind::PushButton, 0, 720, 4680, 735, 255, L"Info",
     WS_VISIBLE | WS_TABSTOP, kDefaultColor, kDefaultColor, nullptr},
    {kForm1Command3, ControlKind::PushButton, 0, 3360, 4680, 735, 255, L"Exit",
     WS_VISIBLE | WS_TABSTOP, kDefaultColor, kDefaultColor, nullptr},
};
// Taken from the table itself, 11 entries at present, so a new row also enlarges the handle array
// below.
constexpr int kForm1Count = sizeof kForm1Controls / sizeof kForm1Controls[0];

HWND g_form1 = nullptr;
HWND g_controls[kForm1Count] = {};
// Borrowed from the caller of startForm1 and never deleted here; null once the window is
// destroyed.
System* g_system = nullptr;
// Lives as long as the window: it remembers the batch it started last.
std::unique_ptr<PatchLauncher> g_launcher;

HWND control(int id) { return controlById(kForm1Controls, kForm1Count, g_controls, id); }

// The buffer has one place more than the text because GetWindowTextW also writes a terminating
// null. For "a.bin" the length is 5, the buffer 6, and the final resize cuts the string back to
// the 5 characters copied.
std::wstring textOf(int id) {
    HWND h = control(id);
    int n = GetWindowTextLengthW(h);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(h, &s[0], n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}

void setTextOf(int id, const std::wstring& text) { SetWindowTextW(control(id), text.c_str()); }

// The selected entry's name exactly as listed; empty when none is selected.
std::wstring selectedFileName(int listId) {
    HWND list = control(listId);
    LRESULT index = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (index == LB_ERR) return std::wstring();
    LRESULT n = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (n == LB_ERR) return std::wstring();
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    n = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&s[0]));
    // LB_ERR is -1 and would turn into an enormous size if cast, so a failed read gives the empty
    // name, which counts as no selection.
    s.resize(n == LB_ERR ? 0 : static_cast<size_t>(n));
    return s;
}

// Setting a list's pattern fills it afresh from the working directory, with
// no entry selected. When the directory cannot be read, the error is shown
// and the list keeps what it had; false then.
bool setPattern(int listId, const wchar_t* pattern) {
    std::vector<DirEntry> entries;
    // The directory is read before the list is touched; that is what lets a failure leave the old
    // entries in place. A nonzero code means failure.
    if (ErrorCode e = g_system->listWorkingDirectory(entries)) {
        showSystemError(g_form1, e);
        return false;
    }
    HWND list = control(listId);
    // Drawing is off while the list is emptied and refilled, so it does not flicker with each
    // added name. Turning it on again does not repaint what changed meanwhile, hence the
    // InvalidateRect at the end.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    for (const std::wstring& name : listedFiles(entries, pattern, *g_system))
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    return true;
}

// Both lists' patterns, image list first; one failure is reported once.
void setBothPatterns() {
    if (setPattern(kForm1File1, kImagePattern)) setPattern(kForm1File2, kPatchPattern);
}

// With only an image chosen, the patch list reports an empty name, the rule fails and the button
// stays disabled; choosing a patch as well makes both pairs match. Nothing here disables the
// button again, not even a refill that clears both selections.
void applyPatchEnablingRule() {
    if (patchRulePasses(textOf(kForm1Text1), selectedFileName(kForm1File1),
                        textOf(kForm1Text2), selectedFileName(kForm1File2), *g_system))
        EnableWindow(control(kForm1Command1), TRUE);
}

// ---- Event handlers ----

void Form1_Load() { setBothPatterns(); }

// A click on the picture rereads the working directory, so files added since loading appear. Both
// selections are lost, while the text fields keep their names.
void Picture1_Click() { setBothPatterns(); }

void File1_Click() {
    // The field must be written before the rule is tested, because the rule reads it back and
    // compares it with the selection.
    setTextOf(kForm1Text1, fieldTextForSelection(selectedFileName(kForm1File1), *g_system));
    applyPatchEnablingRule();
}

void File2_Click() {
    setTextOf(kForm1Text2, fieldTextForSelection(selectedFileName(kForm1File2), *g_system));
    applyPatchEnablingRule();
}

void Command1_Click() {
    // The callback puts the batch line into the third field while patch() is still running, before
    // it returns a result.
    PatchResult result =
        g_launcher->patch(textOf(kForm1Text1), textOf(kForm1Text2),
                          [](const std::wstring& line) { setTextOf(kForm1Text3, line); });
    switch (result.outcome) {
    case PatchOutcome::Started:
        break;
    case PatchOutcome::StillRunning:
        showMessage(g_form1,
                    L"A patch is still running in its window. Wait until it has finished, "
                    L"then press Patch again.",
                    MB_ICONINFORMATION);
        break;
    case PatchOutcome::Unrepresentable: {
        // A control character in the name would break the message's line, or
        // show nothing where it stands: a '?' marks its place instead.
        std::wstring shown = result.fileName;
        for (wchar_t& c : shown)
            if (c < 0x20 || c == 0x7F) c = L'?';
        std::wstring text = L"The name \"" + shown +
                            L"\" cannot be written into a batch file: it holds characters "
                            L"that the command interpreter cannot read safely, and the file "
                            L"has no short name to use instead. Rename the file and try again.";
        showMessage(g_form1, text.c_str(), MB_ICONWARNING);
        break;
    }
    case PatchOutcome::ToolMissing:
        // The temporary string lives until the end of the whole statement, so its c_str() stays
        // valid throughout the call.
        showMessage(g_form1, toolMissingText(result.searched).c_str(), MB_ICONWARNING);
        break;
    case PatchOutcome::WriteFailed:
    case PatchOutcome::StartFailed:
        showSystemError(g_form1, result.error);
        break;
    }
}

void Command2_Click() { showForm2Modal(g_form1, *g_system); }

// DestroyWindow delivers WM_DESTROY before it returns, so g_form1 is already null afterwards.
void Command3_Click() { DestroyWindow(g_form1); }

// WM_CLOSE is left to DefWindowProcW, which destroys the window, so the title bar's close button
// ends in the same WM_DESTROY cleanup as Exit.
LRESULT CALLBACK form1Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND: {
        // For a control's notification the low word carries its id and the high word the event.
        // Both are tested, since a list also reports events other than a changed selection.
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (id == kForm1Picture1 && code == STN_CLICKED) Picture1_Click();
        else if (id == kForm1File1 && code == LBN_SELCHANGE) File1_Click();
        else if (id == kForm1File2 && code == LBN_SELCHANGE) File2_Click();
        else if (id == kForm1Command1 && code == BN_CLICKED) Command1_Click();
        else if (id == kForm1Command2 && code == BN_CLICKED) Command2_Click();
        else if (id == kForm1Command3 && code == BN_CLICKED) Command3_Click();
        return 0;
    }
    case WM_ACTIVATE:
        rememberFocusOnActivate(hwnd, wParam);
        return 0;
    case WM_DESTROY:
        g_form1 = nullptr;
        g_launcher.reset();
        g_system = nullptr;
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

HWND startForm1(System& system) {
    // The system and the launcher are set before the window exists, because form1Proc already
    // receives messages during creation.
    g_system = &system;
    g_launcher = std::make_unique<PatchLauncher>(system);
    g_form1 = createWindowFromSpec(kForm1Window, kForm1Controls, kForm1Count, g_controls,
                                   form1Proc, nullptr);
    if (!g_form1) {
        showSystemError(nullptr, GetLastError());
        return nullptr;
    }
    // Loading comes after g_form1 is set, as an error box needs it as owner, and before showing,
    // so the lists are filled when the window first appears. If loading fails, the window is still
    // shown.
    Form1_Load();
    showAndFocus(g_form1);
    return g_form1;
}

}  // namespace qm
