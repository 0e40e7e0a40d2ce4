// Quillmend: start-up. Opens the wizard window on the Windows system and
// delivers events until the program ends.
#include <windows.h>
#include <ole2.h>

#include "system/system_win32.h"
#include "winui/window_loop.h"
#include "wizard/form1_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The picture loader needs COM on this thread.
    OleInitialize(nullptr);
    int code = 0;
    {
        qm::Win32System system;
        if (qm::startForm1(system)) code = qm::runMessageLoop(nullptr);
    }
    OleUninitialize();
    return code;
}
