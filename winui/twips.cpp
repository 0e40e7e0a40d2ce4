/*
 * Reads the screen's pixels per inch for each axis, falling back to 96.
 */
#include "winui/twips.h"

namespace qm {

TwipsScale::TwipsScale() {
    HDC screen = GetDC(nullptr);
    const int x = GetDeviceCaps(screen, LOGPIXELSX);
    const int y = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    dpiX_ = x > 0 ? x : 96;
    dpiY_ = y > 0 ? y : 96;
}

}  // namespace qm
