// Pictures stored in the program's resources.
#pragma once

#include <windows.h>

namespace qm {

// Decodes the GIF stored as RCDATA `name` through the system's picture
// loader into a bitmap of its natural size, pixel for pixel. Null (and
// `size` 0 x 0) when the resource is missing or cannot be decoded. The
// caller owns the bitmap. Needs COM on the calling thread.
HBITMAP loadPictureResource(const wchar_t* name, SIZE& size);

}  // namespace qm
