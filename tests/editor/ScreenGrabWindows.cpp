/*
 * The Windows side of the screen module, built on GDI. prepareDisplay only checks that the primary
 * screen reports a width. ScreenGrab::of copies a rectangle of the desktop into a top-down 32-bit
 * DIB section and turns each pixel into opaque 0xAARRGGBB. Each call gets and frees its own device
 * contexts, so calls share no state.
 */
#include "ScreenGrab.h"

#include <windows.h>

namespace screen
{
bool prepareDisplay()
{
    return GetSystemMetrics (SM_CXSCREEN) > 0;
}

// Reads the screen itself (the desktop's device context), so what comes back is what the
// window system shows, not what a window would paint if asked.
ScreenGrab ScreenGrab::of (int x, int y, int w, int h)
{
    ScreenGrab grab;

    // An empty or off-screen rectangle gives an empty grab. For example, x = 1900 and w = 40 on a
    // 1920-wide screen gives 1940 > 1920.
    if (w <= 0 || h <= 0 || x < 0 || y < 0
        || x + w > GetSystemMetrics (SM_CXSCREEN) || y + h > GetSystemMetrics (SM_CYSCREEN))
        return grab;

    HDC screenDC = GetDC (nullptr);
    HDC memoryDC = CreateCompatibleDC (screenDC);

    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection (screenDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);

    if (bitmap != nullptr && bits != nullptr)
    {
        const auto previous = SelectObject (memoryDC, bitmap);
        // GDI may batch its calls, so flushing makes sure the bitmap is selected, and later fully
        // written, before the loop reads the memory directly.
        GdiFlush();

        if (BitBlt (memoryDC, 0, 0, w, h, screenDC, x, y, SRCCOPY))
        {
            GdiFlush();
            grab.width = w;
            grab.height = h;
            grab.pixels.resize ((size_t) w * (size_t) h);
            const auto* source = static_cast<const std::uint32_t*> (bits);

            // A 32-bit BI_RGB pixel read as a little-endian uint32 is 0x00RRGGBB. Its top byte is
            // not a reliable alpha, so it is replaced with 0xFF.
            for (size_t i = 0; i < grab.pixels.size(); ++i)
                grab.pixels[i] = 0xFF000000u | (source[i] & 0x00FFFFFFu);
        }

        // The old bitmap goes back into the memory DC before DeleteObject, so the bitmap is not
        // deleted while it is still selected.
        SelectObject (memoryDC, previous);
    }

    if (bitmap != nullptr)
        DeleteObject (bitmap);

    DeleteDC (memoryDC);
    ReleaseDC (nullptr, screenDC);
    return grab;
}

} // namespace screen
