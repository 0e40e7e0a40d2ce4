// The wizard window.
#pragma once

#include <windows.h>

#include "system/system.h"

namespace qm {

// Control ids of the wizard window, in tab order.
enum Form1Id {
    kForm1Picture1 = 101,
    kForm1Frame1 = 102,
    kForm1File1 = 103,
    kForm1Frame2 = 104,
    kForm1File2 = 105,
    kForm1Text1 = 106,
    kForm1Text2 = 107,
    kForm1Text3 = 108,
    kForm1Command1 = 109,
    kForm1Command2 = 110,
    kForm1Command3 = 111,
};

// Creates the wizard window invisible, runs its load handler and shows it.
// Returns nullptr (after reporting the failure) if it cannot be created.
// The window and the Info window it opens reach the system through
// `system`, which must outlive them.
HWND startForm1(System& system);

}  // namespace qm
