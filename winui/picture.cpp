/*
 * Loads a picture in three steps: the resource is copied into a stream, OLE decodes the stream
 * into an IPicture, and that is drawn into a new bitmap compatible with the screen. The stream and
 * the IPicture are both released on the way, so the bitmap is all that remains for the caller.
 */
#include "winui/picture.h"

#include <ole2.h>
#include <olectl.h>

#include <cstring>

namespace qm {

namespace {

// A stream on a copy of the resource's bytes (the picture loader reads
// from a stream, not from memory); null on failure.
IStream* streamOnResource(const wchar_t* name, DWORD& bytes) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HRSRC res = FindResourceW(instance, name, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!res) return nullptr;
    bytes = SizeofResource(instance, res);
    const void* data = LockResource(LoadResource(instance, res));
    if (!data || bytes == 0) return nullptr;

    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (!mem) return nullptr;
    std::memcpy(GlobalLock(mem), data, bytes);
    GlobalUnlock(mem);
    IStream* stream = nullptr;
    // TRUE hands the memory to the stream, which frees it with its last Release. Only when no
    // stream was made does it have to be freed here.
    if (FAILED(CreateStreamOnHGlobal(mem, TRUE, &stream))) {
        GlobalFree(mem);
        return nullptr;
    }
    return stream;
}

// Renders the decoded picture into a new bitmap of its natural size.
HBITMAP renderAtNaturalSize(IPicture* picture, SIZE& size) {
    OLE_HANDLE handle = 0;
    OLE_XSIZE_HIMETRIC hmWidth = 0;
    OLE_YSIZE_HIMETRIC hmHeight = 0;
    BITMAP bm{};
    // The pixel size comes from the picture's own bitmap. get_Width and get_Height answer in
    // hundredths of a millimetre, the unit Render expects for its source rectangle.
    if (FAILED(picture->get_Handle(&handle)) || !handle ||
        !GetObjectW(reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle)), sizeof bm, &bm) ||
        FAILED(picture->get_Width(&hmWidth)) || FAILED(picture->get_Height(&hmHeight)))
        return nullptr;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP result = CreateCompatibleBitmap(screen, bm.bmWidth, bm.bmHeight);
    HGDIOBJ old = SelectObject(dc, result);
    // The source's y axis points upwards, so the copy starts at hmHeight and runs by -hmHeight;
    // this brings the picture out upright.
    picture->Render(dc, 0, 0, bm.bmWidth, bm.bmHeight, 0, hmHeight, hmWidth, -hmHeight, nullptr);
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    size = SIZE{bm.bmWidth, bm.bmHeight};
    return result;
}

}  // namespace

HBITMAP loadPictureResource(const wchar_t* name, SIZE& size) {
    size = SIZE{0, 0};
    DWORD bytes = 0;
    IStream* stream = streamOnResource(name, bytes);
    if (!stream) return nullptr;
    IPicture* picture = nullptr;
    HRESULT hr = OleLoadPicture(stream, static_cast<LONG>(bytes), FALSE, IID_IPicture,
                                reinterpret_cast<void**>(&picture));
    stream->Release();
    if (FAILED(hr) || !picture) return nullptr;
    HBITMAP result = renderAtNaturalSize(picture, size);
    picture->Release();
    return result;
}

}  // namespace qm
