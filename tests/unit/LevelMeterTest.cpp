/*
 * Tests a level meter component that polls a level source on a timer, holds peaks and lets the
 * shown level fall back by a fixed factor, and paints a track with a coloured bar. Two helpers
 * make this visible: a cached component image that counts repaint requests, and a wrapper that
 * feeds a chosen value to the source and calls timerCallback by hand. Together they let each
 * tick's level and repaint count be checked step by step. The painting tests render into a white
 * image and sample pixels for the bar colour, where the bar ends, and the track.
 */
#include "gui/LevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Stands in for the meter's cached image: every whole-component repaint lands here.
struct RepaintCounter : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // Whole and partial invalidation both count, so the tests see every repaint request the meter
    // makes.
    bool invalidateAll() override { ++repaints; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++repaints; return false; }
    void releaseResources() override {}

    int repaints = 0;
};

// A meter polled by hand, reading whatever the test puts in `value`.
struct PolledMeter
{
    PolledMeter()
    {
        meter.setSize (80, 6);
        meter.setVisible (true);
        meter.setCachedComponentImage (counter);
        counter->repaints = 0;   // installing it repaints once
    }

    float tick (float v)
    {
        // The source lambda reads this field, so the next timer callback sees v.
        value = v;
        meter.timerCallback();
        return meter.level;
    }

    float value = 0.0f;
    // The meter is declared after value, so the field the source reads exists before the meter is
    // built.
    LevelMeter meter { [this] { return value; } };
    RepaintCounter* counter = new RepaintCounter(); // owned by the meter
};

juce::Image paintMeter (LevelMeter& meter, int w, int h)
{
    meter.setSize (w, h);
    // The image is at least 1 x 1, so the zero-size case still has pixels to inspect, while the
    // meter keeps the size it was asked for.
    juce::Image image (juce::Image::RGB, juce::jmax (w, 1), juce::jmax (h, 1), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    meter.paintEntireComponent (g, false);
    return image;
}

bool closeTo (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    // Each colour channel may differ by tolerance; alpha is not compared.
    return std::abs ((int) actual.getRed() - (int) expected.getRed()) <= tolerance
        && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
        && std::abs ((int) actual.getBlue() - (int) expected.getBlue()) <= tolerance;
}
} // namespace

TEST (LevelMeter, StartsSilentPollingAndTransparentToTheMouse)
{
    LevelMeter meter ([] { return 0.5f; });

    EXPECT_EQ (meter.level, 0.0f);
    EXPECT_TRUE (meter.isTimerRunning());
    // A 33 ms interval gives about 30 ticks per second.
    EXPECT_EQ (meter.getTimerInterval(), 33);

    bool self = true, children = true;
    meter.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

TEST (LevelMeter, HoldsPeaksAndFallsBackByAFixedFactor)
{
    struct Step { float source, level; int repaints; };
    struct Case { const char* what; float startLevel; std::vector<Step> steps; };

    // On each tick the level becomes the larger of the source and 0.85 x the previous level,
    // unless the change would be 0.001 or less. Each change that shows costs one repaint. In the
    // fourth case 1.0 falls to 0.85 over 0.5, then 0.85 x 0.85 = 0.7225 beats 0.7, then 0.7 beats
    // 0.614.
    const std::vector<Case> cases {
        { "a constant value holds, one repaint", 0.0f,
          { { 0.5f, 0.5f, 1 }, { 0.5f, 0.5f, 1 }, { 0.5f, 0.5f, 1 } } },
        { "a higher peak replaces at once", 0.2f,
          { { 0.9f, 0.9f, 1 }, { 0.3f, 0.765f, 2 } } },
        { "silence falls by 0.85 per tick", 0.5f,
          { { 0.0f, 0.425f, 1 }, { 0.0f, 0.36125f, 2 }, { 0.0f, 0.3070625f, 3 } } },
        { "a lower value inside the decay is ignored", 1.0f,
          { { 0.5f, 0.85f, 1 }, { 0.7f, 0.7225f, 2 }, { 0.7f, 0.7f, 3 } } },
        { "a change of 0.001 or less is not shown", 0.0f,
          { { 0.001f, 0.0f, 0 }, { 0.0011f, 0.0011f, 1 } } },
        { "over-range values are held unchanged", 0.0f,
          { { 1.7f, 1.7f, 1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PolledMeter m;
        // The level is written directly, and the wrapper has already zeroed the repaint count, so
        // every case starts counting from zero.
        m.meter.level = c.startLevel;

        for (const auto& s : c.steps)
        {
            EXPECT_FLOAT_EQ (m.tick (s.source), s.level);
            EXPECT_EQ (m.counter->repaints, s.repaints);
        }
    }
}

TEST (LevelMeter, DecayStopsAtASliver)
{
    PolledMeter m;
    m.tick (1.0f);

    int ticks = 0;
    float previous = m.meter.level;
    // The loop stops after 1000 ticks, so a meter that never settles fails instead of hanging.
    while (ticks < 1000)
    {
        const auto repaintsBefore = m.counter->repaints;
        const auto level = m.tick (0.0f);
        ++ticks;

        // Once a step would be too small, the level stays put and that tick must not repaint.
        if (level == previous)
        {
            EXPECT_EQ (m.counter->repaints, repaintsBefore);
            break;
        }

        EXPECT_FLOAT_EQ (level, previous * 0.85f);
        previous = level;
    }

    // It rests where a step would be 0.001 or less: 0.15 x level <= 0.001.
    EXPECT_LE (previous, 0.001f / 0.15f);
    // The lower bound means the step before resting was still larger than 0.001. Together the two
    // bounds place the rest in (0.0057, 0.0067].
    EXPECT_GT (previous, 0.85f * 0.001f / 0.15f);
    // Starting from 1.0, 0.85^n falls below about 0.0067 near n = 31, so settling takes roughly 32
    // ticks.
    EXPECT_LT (ticks, 40);

    const auto repaints = m.counter->repaints;
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (m.tick (0.0f), previous);
    EXPECT_EQ (m.counter->repaints, repaints);
}

// When the host stops, the bar goes at once in one repaint, and an empty meter stays as it is.
TEST (LevelMeter, DropToZeroEmptiesTheBarAtOnce)
{
    PolledMeter m;
    m.tick (0.8f);
    ASSERT_EQ (m.counter->repaints, 1);

    // Dropping a filled meter clears it in one repaint. Dropping an empty one, and a silent tick
    // after it, repaint nothing.
    m.meter.dropToZero();
    EXPECT_EQ (m.meter.level, 0.0f);
    EXPECT_EQ (m.counter->repaints, 2);

    m.meter.dropToZero();
    EXPECT_EQ (m.tick (0.0f), 0.0f);
    EXPECT_EQ (m.counter->repaints, 2);
}

TEST (LevelMeter, EmptySourceReadsAsZero)
{
    // An empty source function reads as 0, so the level decays 0.5 -> 0.425 as it would for
    // silence.
    LevelMeter meter ({});
    meter.level = 0.5f;
    meter.timerCallback();
    EXPECT_FLOAT_EQ (meter.level, 0.425f);
}

TEST (LevelMeter, BarColourAndLengthFollowTheLevel)
{
    const juce::Colour yellow (0xFFF4C44F), red (0xFFF44F4F);

    struct Case { float level; juce::Colour bar; };
    // Levels up to 0.8 use the palette red, above 0.8 up to 0.95 yellow, and above 0.95 the
    // brighter red. Levels over 1 also draw red.
    const Case cases[] = {
        { 0.5f, paletteRed },
        { 0.8f, paletteRed },
        { 0.81f, yellow },
        { 0.95f, yellow },
        { 0.96f, red },
        { 1.0f, red },
        { 3.0f, red },   // drawn as a full bar
    };

    LevelMeter meter ({});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "level " << c.level);
        meter.level = c.level;
        const auto image = paintMeter (meter, 200, 10);

        // Track from 0.5 to 199.5: the bar ends at 0.5 + 199 x min (level, 1).
        const auto end = 0.5f + 199.0f * juce::jmin (c.level, 1.0f);
        EXPECT_TRUE (closeTo (image.getPixelAt (4, 5), c.bar));
        // Sampling 3 px inside the bar's end and 3 px past it keeps clear of antialiased edges.
        // For level 0.5, end = 0.5 + 99.5 = 100, so x = 97 must be bar and x = 103 track.
        EXPECT_TRUE (closeTo (image.getPixelAt ((int) end - 3, 5), c.bar));

        if (c.level < 1.0f)
        {
            EXPECT_TRUE (closeTo (image.getPixelAt ((int) end + 3, 5), paletteTrack));
        }
    }
}

TEST (LevelMeter, TrackOnlyAtOrBelowTheFloorAndNothingWhenTiny)
{
    struct Case { const char* what; int w, h; float level; bool drawsTrack; };
    // The second case is 4000 px wide, so 0.001 would span about 4 px if drawn; the floor is
    // checked, not the width. Sizes with a side under 3 px draw nothing.
    const Case cases[] = {
        { "level 0", 80, 6, 0.0f, true },
        { "level at the floor, even where a bar would show", 4000, 6, 0.001f, true },
        { "negative level", 80, 6, -0.5f, true },
        { "NaN level", 80, 6, std::nanf (""), true },
        { "too narrow", 2, 10, 0.5f, false },
        { "too flat", 10, 2, 0.5f, false },
        { "zero size", 0, 0, 0.5f, false },
    };

    LevelMeter meter ({});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        meter.level = c.level;
        const auto image = paintMeter (meter, c.w, c.h);

        bool anyBar = false, anyPaint = false;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                // Any pixel that is not white counts as painted, whether track or bar.
                anyPaint = anyPaint || p != juce::Colours::white;
                anyBar = anyBar || (p.getRed() > p.getGreen() + 40);   // all bar colours lean red
            }

        EXPECT_EQ (anyPaint, c.drawsTrack);
        EXPECT_FALSE (anyBar);
    }
}

TEST (LevelMeter, DesignSizeTrackIsInsetByHalfAPixel)
{
    // The level starts at 0, so only the track is painted.
    LevelMeter meter ({});
    const auto image = paintMeter (meter, 80, 6);

    // 79 x 5 from (0.5, 0.5): whole pixels inside are track, the outer ring only partly.
    for (int x = 3; x <= 76; ++x)
        for (int y = 1; y <= 4; ++y)
            EXPECT_EQ (image.getPixelAt (x, y), paletteTrack) << x << ", " << y;

    // These edge pixels are only partly covered by the half-pixel inset. They blend track with
    // white and match neither.
    for (const auto& edge : { juce::Point<int> (40, 0), { 40, 5 }, { 0, 3 }, { 79, 3 } })
    {
        const auto p = image.getPixelAt (edge.x, edge.y);
        EXPECT_NE (p, paletteTrack) << edge.toString();
        EXPECT_NE (p, juce::Colour (juce::Colours::white)) << edge.toString();
    }
}
