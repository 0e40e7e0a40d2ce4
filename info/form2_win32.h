// The Info window.
#pragma once

#include <windows.h>

namespace qm {

enum Form2Id {
    kForm2Picture1 = 201,
    kForm2Text1 = 202,
    kForm2Label1 = 203,
    kForm2Command1 = 204,
};

// Loads the Info window from its layout and shows it modal over `owner`;
// returns once it has been unloaded.
void showForm2Modal(HWND owner);

}  // namespace qm
