// Our own control classes: the frame (a container with an etched outline and
// a caption in its own colours), the picture box and the label, which the
// system's classes cannot draw or report as the layouts need.
#pragma once

#include <windows.h>

#include "winui/controls.h"

namespace qm {

bool isOwnControl(ControlKind kind);

// The window class of one of our kinds, registered on first use.
const wchar_t* ownControlClass(ControlKind kind);

// What one of our controls draws with: its colours, pointer, picture and
// font. Passed as the creation parameter; the control frees it when it is
// destroyed, freeOwnControlData frees one whose window was never made.
struct OwnControlData;
OwnControlData* newOwnControlData(const ControlSpec& spec, HFONT font);
void freeOwnControlData(OwnControlData* data);

}  // namespace qm
