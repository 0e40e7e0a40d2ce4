// Quillmend: start-up. Opens the wizard window and delivers events until
// the program ends.
#include <windows.h>
#include <ole2.h>

#include "form1_win32.h"
#include "frame_win32.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // The picture loader needs COM on this thread.
    OleInitialize(nullptr);
    int code = 0;
    if (qm::startForm1()) code = qm::runMessageLoop(nullptr);
    OleUninitialize();
    return code;
}
