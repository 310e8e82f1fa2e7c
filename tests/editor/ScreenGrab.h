#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Direct talk with the window system, kept apart from JUCE because Xlib's macros and
// <windows.h> clash with JUCE's names. One implementation per platform.
namespace screen
{
// On X: a bare virtual display has no window manager, so the WM_PROTOCOLS family of atoms
// does not exist yet; JUCE 7 looks them up without creating them and then sets window
// properties named by atom 0, which the server refuses (a fatal BadAtom outside a
// JUCEApplication). This interns them and holds a connection open for the life of the
// process, so that the server does not reset and forget them. Call it before JUCE first
// opens the display. False when there is no display. Elsewhere: whether there is a screen.
bool prepareDisplay();

// What the screen shows in a rectangle, as 0xAARRGGBB pixels (alpha always 0xFF), rows top
// to bottom. A hosted editor draws into its own child window from its own copy of JUCE, so
// only the window system holds the picture the user sees. Empty when there is no display or
// the area does not fit the screen.
struct ScreenGrab
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    static ScreenGrab of (int x, int y, int width, int height);
};

#ifndef _WIN32
// What a user's hands do, sent through the X server's XTEST extension so that the plug-in's
// own windows receive them like real input. False when there is no display or no XTEST.
bool clickAt (int x, int y);
bool pressKey (const char* keyName);   // an X key name: "Return", "Down", ...

// The pixels drawn into a rectangle of the screen since construction, summed over every
// drawing the X server's DAMAGE extension reports there: the work of repainting, the same on a
// quick or a busy machine. Not valid when there is no display or no DAMAGE.
class DrawnPixels
{
public:
    DrawnPixels (int x, int y, int width, int height);
    ~DrawnPixels();
    DrawnPixels (const DrawnPixels&) = delete;
    DrawnPixels& operator= (const DrawnPixels&) = delete;

    bool isValid() const noexcept { return watch != nullptr; }

    // Takes in what the server has reported so far; call it now and then, so that the
    // reports do not pile up.
    double total();

private:
    struct Watch;
    std::unique_ptr<Watch> watch;
};
#endif
} // namespace screen
