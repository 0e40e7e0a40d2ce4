// The Info window.
#pragma once

#include <windows.h>

#include "system/system.h"

namespace qm {

enum Form2Id {
    kForm2Picture1 = 201,
    kForm2Text1 = 202,
    kForm2Label1 = 203,
    kForm2Command1 = 204,
};

// Loads the Info window from its layout and shows it modal over `owner`;
// returns once it has been unloaded. Its links start through `system`.
void showForm2Modal(HWND owner, System& system);

}  // namespace qm
