/*
 * Makes icons from two sources: RGBA pixels, copied into a bitmap with their channels reordered,
 * and the icon resource of the running program. The pixel count is checked before the copy, which
 * relies on it. The bitmaps are only temporary, since CreateIconIndirect makes its own copies.
 */
#include "win32.icon.hpp"

#include <cstring>

namespace shell::win32 {

namespace {

// A top-down 32-bit DIB section holding the pixels as Windows wants them:
// blue, green, red, alpha.
HBITMAP colour_bitmap(const Icon& icon) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = icon.width;
    // The negative height puts the top row first, as in the RGBA data, so one index serves both.
    header.bV5Height = -icon.height;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap =
        CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!bitmap) return nullptr;
    auto* out = static_cast<unsigned char*>(bits);
    const std::size_t size = icon.rgba.size();
    for (std::size_t i = 0; i < size; i += 4) {
        // Red 10, green 20, blue 30, alpha 255 is stored as 30, 20, 10, 255.
        out[i] = icon.rgba[i + 2];
        out[i + 1] = icon.rgba[i + 1];
        out[i + 2] = icon.rgba[i];
        out[i + 3] = icon.rgba[i + 3];
    }
    return bitmap;
}

}  // namespace

HICON icon_from_rgba(const Icon& icon) {
    const auto size = std::size_t(icon.width) * std::size_t(icon.height) * 4;
    // A 16 x 16 image must bring 1024 bytes; a negative side is rejected before the sizes are
    // compared.
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != size) return nullptr;
    HBITMAP colour = colour_bitmap(icon);
    if (!colour) return nullptr;
    // With an alpha channel the mask is ignored, but it must exist.
    HBITMAP mask = CreateBitmap(icon.width, icon.height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON result = CreateIconIndirect(&info);
    DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return result;
}

HICON program_icon(int cx, int cy) {
    // Without LR_SHARED each call loads a separate icon, which the caller may destroy.
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
}

}  // namespace shell::win32
