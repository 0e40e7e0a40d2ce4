// Twips (1/1440 inch), the unit of the windows' layouts, to pixels.
#pragma once

#include <windows.h>

namespace qm {

// The screen's DPI is read once, when the scale is made: one scale serves
// every coordinate of a window.
class TwipsScale {
public:
    TwipsScale();

    int horizontal(int twips) const { return MulDiv(twips, dpiX_, kTwipsPerInch); }
    int vertical(int twips) const { return MulDiv(twips, dpiY_, kTwipsPerInch); }

private:
    static constexpr int kTwipsPerInch = 1440;
    int dpiX_;
    int dpiY_;
};

}  // namespace qm
