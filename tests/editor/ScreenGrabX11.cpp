/*
 * The X11 side of the screen module, built on Xlib plus the XTEST and DAMAGE extensions.
 * prepareDisplay keeps one connection open for the whole process. ScreenGrab::of, clickAt and
 * pressKey each open a short-lived connection of their own and close it afterwards. DrawnPixels
 * keeps its own connection inside Watch for as long as it lives, and total() drains that
 * connection's event queue to add up drawn area.
 */
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>

namespace screen
{
namespace
{
// Counts the zero bits below a mask's lowest set bit. For example, 0xFF00 gives 8. A zero mask
// gives 0.
int shiftOf (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1u) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}

std::uint32_t channel (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;

    const auto value = (pixel & mask) >> shiftOf (mask);
    const auto max = mask >> shiftOf (mask);
    // Scales the field to 0..255, rounding to nearest. For example, with the 5-bit mask 0xF800
    // (max 31), a field of 16 gives (4080 + 15) / 31 = 132.
    return (std::uint32_t) ((value * 255u + max / 2) / max);
}
} // namespace

bool prepareDisplay()
{
    // The lambda runs once. The display it opens is never closed, and that is what keeps the
    // server from resetting.
    static Display* const keeper = []
    {
        Display* display = XOpenDisplay (nullptr);

        if (display != nullptr)
        {
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE",
                                      "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                XInternAtom (display, name, False);

            // Waits until the server has handled every intern before JUCE can open its own
            // connection.
            XSync (display, False);
        }

        return display;
    }();

    return keeper != nullptr;
}

ScreenGrab ScreenGrab::of (int x, int y, int w, int h)
{
    ScreenGrab grab;
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return grab;

    const int screen = DefaultScreen (display);

    if (w > 0 && h > 0 && x >= 0 && y >= 0
        && x + w <= DisplayWidth (display, screen) && y + h <= DisplayHeight (display, screen))
    {
        XSync (display, False);

        if (XImage* image = XGetImage (display, RootWindow (display, screen), x, y, (unsigned) w, (unsigned) h,
                                       AllPlanes, ZPixmap))
        {
            grab.width = w;
            grab.height = h;
            grab.pixels.resize ((size_t) w * (size_t) h);

            for (int row = 0; row < h; ++row)
                for (int col = 0; col < w; ++col)
                {
                    // XGetPixel hides the image's depth and byte order. The red, green and blue
                    // masks then pick out each channel.
                    const auto p = XGetPixel (image, col, row);
                    grab.pixels[(size_t) row * (size_t) w + (size_t) col] =
                        0xFF000000u | (channel (p, image->red_mask) << 16)
                        | (channel (p, image->green_mask) << 8) | channel (p, image->blue_mask);
                }

            XDestroyImage (image);
        }
    }

    XCloseDisplay (display);
    return grab;
}
namespace
{
template <typename Body>
bool withTestDisplay (Body&& body)
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    int event, error, major, minor;
    // The body runs only when XTEST is present, because of the short-circuit.
    const bool ok = XTestQueryExtension (display, &event, &error, &major, &minor) && body (display);

    // Flushes the faked events to the server before the connection closes, so they are not lost.
    XSync (display, False);
    XCloseDisplay (display);
    return ok;
}
} // namespace

bool clickAt (int x, int y)
{
    return withTestDisplay ([x, y] (Display* display)
    {
        // Screen -1 means the current screen. The pointer moves first, then button 1 is pressed
        // and released there.
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        return true;
    });
}

bool pressKey (const char* keyName)
{
    return withTestDisplay ([keyName] (Display* display)
    {
        // An unknown name gives NoSymbol, which has no keycode, so nothing is sent and the call
        // returns false.
        const auto code = XKeysymToKeycode (display, XStringToKeysym (keyName));

        if (code == 0)
            return false;

        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        return true;
    });
}

// Damage on the root window covers every window on the screen, whichever of them draws and
// whenever they come and go; each report is one drawn rectangle, in screen coordinates.
struct DrawnPixels::Watch
{
    Display* display = nullptr;
    Damage damage = 0;
    int eventBase = 0;
    // The watched rectangle, with right and bottom exclusive.
    int left = 0, top = 0, right = 0, bottom = 0;
    double pixels = 0.0;
};

DrawnPixels::DrawnPixels (int x, int y, int width, int height)
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;

    if (! XDamageQueryExtension (display, &eventBase, &errorBase) || ! XDamageQueryVersion (display, &major, &minor))
    {
        XCloseDisplay (display);
        return;
    }

    watch = std::make_unique<Watch>();
    watch->display = display;
    watch->eventBase = eventBase;
    watch->left = x;
    watch->top = y;
    watch->right = x + width;
    watch->bottom = y + height;
    // Raw rectangles send one event per drawing, without merging. Overlapping redraws therefore
    // count again, as repainting work should.
    watch->damage = XDamageCreate (display, DefaultRootWindow (display), XDamageReportRawRectangles);

    // A new damage object reports its whole drawable once, which is no drawing.
    XSync (display, False);
    // Drains and throws away that first whole-drawable report.
    total();
    watch->pixels = 0.0;
}

DrawnPixels::~DrawnPixels()
{
    if (watch == nullptr)
        return;

    XDamageDestroy (watch->display, watch->damage);
    XCloseDisplay (watch->display);
}

double DrawnPixels::total()
{
    if (watch == nullptr)
        return 0.0;

    // XPending flushes output and counts the queued events, so the loop drains what has arrived
    // without blocking.
    while (XPending (watch->display) > 0)
    {
        XEvent event;
        XNextEvent (watch->display, &event);

        if (event.type != watch->eventBase + XDamageNotify)
            continue;

        const auto& area = reinterpret_cast<const XDamageNotifyEvent&> (event).area;
        // The overlap of the report with the watched rectangle. For example, with a watch from 100
        // to 300 and an area at 250 with width 100, this gives min(300, 350) − max(100, 250) = 50.
        const int w = std::min (watch->right, area.x + area.width) - std::max (watch->left, (int) area.x);
        const int h = std::min (watch->bottom, area.y + area.height) - std::max (watch->top, (int) area.y);

        if (w > 0 && h > 0)
            watch->pixels += (double) w * (double) h;
    }

    return watch->pixels;
}
} // namespace screen
