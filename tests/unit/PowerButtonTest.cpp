/*
 * Checks how PowerButton paints: a ring and, while toggled on, a dot at its centre, both placed in
 * the square centred in the button's bounds, whatever its aspect ratio. While off, the dot goes
 * and the ring turns paletteMuted. Hover and press leave the pixels unchanged, and a button too
 * narrow for any ring collapses to its centre. Each test renders into a fully transparent image,
 * so any pixel the button leaves alone reads alpha 0.
 */
#include "gui/Palette.h"
#include "gui/PowerButton.h"

#include <gtest/gtest.h>

namespace
{
// Renders the whole component into a cleared ARGB image of the button's own size, so unpainted
// pixels keep alpha 0.
juce::Image paintButton (PowerButton& button)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    button.paintEntireComponent (g, false);
    return image;
}

// Compares only red, green and blue, allowing 2 per channel, because stroke edges are partly
// covered; callers check alpha on its own.
bool sameRgb (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
        && std::abs (a.getBlue() - b.getBlue()) <= 2;
}

TEST (PowerButton, RingAndDotInTheCentredSquare)
{
    // Centre of the square, a point on the ring (radius 6 above the centre) and a point
    // outside the square that must stay empty.
    struct Case { int w, h, cx, cy; };
    // The centre is (w/2, h/2): 18x18 gives (9, 9), 40x18 gives (20, 9) and 18x40 gives (9, 20),
    // so the square is centred along the longer side.
    const Case cases[] = { { 18, 18, 9, 9 }, { 40, 18, 20, 9 }, { 18, 40, 9, 20 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        PowerButton button (paletteGreen);
        button.setSize (c.w, c.h);
        // The colour-only constructor leaves the component name empty.
        EXPECT_TRUE (button.getName().isEmpty());

        button.setToggleState (true, juce::dontSendNotification);
        auto on = paintButton (button);
        EXPECT_EQ (on.getPixelAt (c.cx, c.cy), paletteGreen);
        EXPECT_GT (on.getPixelAt (c.cx, c.cy - 6).getAlpha(), 100);
        EXPECT_TRUE (sameRgb (on.getPixelAt (c.cx, c.cy - 6), paletteGreen));
        // cy - 4 lies inside the ring at cy - 6 but outside the dot, so it must stay transparent.
        EXPECT_EQ (on.getPixelAt (c.cx, c.cy - 4).getAlpha(), 0) << "between dot and ring";
        EXPECT_EQ (on.getPixelAt (0, 0).getAlpha(), 0);

        button.setToggleState (false, juce::dontSendNotification);
        auto off = paintButton (button);
        EXPECT_EQ (off.getPixelAt (c.cx, c.cy).getAlpha(), 0) << "no dot while off";
        EXPECT_GT (off.getPixelAt (c.cx, c.cy - 6).getAlpha(), 100);
        EXPECT_TRUE (sameRgb (off.getPixelAt (c.cx, c.cy - 6), paletteMuted));
    }
}

TEST (PowerButton, LooksTheSameHoveredOrPressed)
{
    PowerButton button (paletteRed);
    button.setSize (18, 18);
    button.setToggleState (true, juce::dontSendNotification);

    juce::Image plain (juce::Image::ARGB, 18, 18, true), pressed (juce::Image::ARGB, 18, 18, true);
    {
        juce::Graphics g (plain);
        // Calls paintButton directly, first not highlighted and not down, then both, so only those
        // two flags differ between the images.
        button.paintButton (g, false, false);
    }
    {
        juce::Graphics g (pressed);
        button.paintButton (g, true, true);
    }

    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x)
            ASSERT_EQ (plain.getPixelAt (x, y), pressed.getPixelAt (x, y)) << x << "," << y;
}

TEST (PowerButton, TooNarrowButtonShrinksRingAndDotToItsCentre)
{
    PowerButton button (paletteRed);
    button.setSize (4, 30);
    button.setToggleState (true, juce::dontSendNotification);
    auto image = paintButton (button);

    // Diameter 0: at most the stroke's width shows, right at the centre (2, 15).
    for (int y = 0; y < image.getHeight(); ++y)
    {
        // Rows 14 to 16 may hold the stroke around centre row 15; every other row must be blank.
        if (std::abs (y - 15) <= 1)
            continue;

        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
    }
}
} // namespace
