#include "gui/OnsetVisualizer.h"

#include "ProcessorTestSupport.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace orbo_test;

namespace
{
constexpr int N = OnsetVisualizer::historyLength;

struct RepaintCounter : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++wholeRepaints; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { return false; }
    void releaseResources() override {}

    int wholeRepaints = 0;
};

struct ViewFixture
{
    // Time stands still unless a test moves it.
    ViewFixture() { view.processing.clock = [this] { return now; }; }

    // One tick of the view's timer after the audio thread left these display values, in a
    // block of its own unless the host has stopped.
    void tick (float outputLevel, int rsCount, int vsCount, bool blockArrived = true)
    {
        if (blockArrived)
            ++processor.blocksProcessed;

        processor.outputLevel = outputLevel;
        processor.rsTriggerCounter = rsCount;
        processor.vsTriggerCounter = vsCount;
        view.timerCallback();
    }

    // The ring slot shown in column i (0 = oldest, N - 1 = newest).
    size_t shown (int i) const { return (size_t) ((view.writeIndex + i) % N); }

    juce::Image paint()
    {
        view.setSize (712, 64);
        juce::Image image (juce::Image::RGB, 712, 64, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        view.paintEntireComponent (g, false);
        return image;
    }

    OrboAudioProcessor processor;
    OnsetVisualizer view { processor };
    juce::uint32 now = 1000;
};

bool closeTo (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    return std::abs ((int) actual.getRed() - (int) expected.getRed()) <= tolerance
        && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
        && std::abs ((int) actual.getBlue() - (int) expected.getBlue()) <= tolerance;
}

// What the view's layers look like on its background.
const juce::Colour redBar = paletteSurface.overlaidWith (paletteRed.withAlpha ((juce::uint8) 140));
const juce::Colour greenBar = paletteSurface.overlaidWith (paletteGreen.withAlpha ((juce::uint8) 140));
const juce::Colour bothBars = redBar.overlaidWith (paletteGreen.withAlpha ((juce::uint8) 140));
const juce::Colour middleLine = paletteSurface.overlaidWith (paletteBorder.withAlpha ((juce::uint8) 115));
const juce::Colour band = paletteSurface.overlaidWith (juce::Colour (0xFF123D63).withAlpha ((juce::uint8) 217));

// Centre of column i at the design width.
int columnCentre (int i) { return (int) (((float) i + 0.5f) * 712.0f / (float) N); }
} // namespace

TEST (OnsetVisualizer, StartsEmptyAndPollsEvery16ms)
{
    ViewFixture f;

    EXPECT_EQ (f.view.writeIndex, 0);
    EXPECT_EQ (f.view.lastRsTriggerCount, 0);
    EXPECT_EQ (f.view.lastVsTriggerCount, 0);
    for (int i = 0; i < N; ++i)
    {
        EXPECT_EQ (f.view.levelHistory[(size_t) i], 0.0f);
        EXPECT_EQ (f.view.rsFireHistory[(size_t) i], 0.0f);
        EXPECT_EQ (f.view.vsFireHistory[(size_t) i], 0.0f);
    }

    EXPECT_TRUE (f.view.isTimerRunning());
    EXPECT_EQ (f.view.getTimerInterval(), 16);
}

TEST (OnsetVisualizer, TicksRecordChangesOfTheCounters)
{
    struct Tick { float level; int rs, vs; float rsFire, vsFire; };
    struct Case { const char* what; int rsBefore, vsBefore; std::vector<Tick> ticks; };

    const std::vector<Case> cases {
        { "quiet ticks record the level only", 0, 0,
          { { 0.25f, 0, 0, 0, 0 }, { 0.5f, 0, 0, 0, 0 } } },
        { "counters already running when the view opens", 7, 3,
          { { 0.0f, 7, 3, 1, 1 }, { 0.0f, 7, 3, 0, 0 } } },
        { "several fires in one tick are one bar", 0, 0,
          { { 0.0f, 4, 0, 1, 0 }, { 0.0f, 4, 0, 0, 0 }, { 0.0f, 5, 2, 1, 1 } } },
        { "each module on its own", 0, 0,
          { { 0.0f, 0, 1, 0, 1 }, { 0.0f, 1, 1, 1, 0 } } },
        { "any change counts, also a wrap of the counter", 0, 0,
          { { 0.0f, -3, 0, 1, 0 } } },
        { "readings outside 0..1 are stored unchanged", 0, 0,
          { { 1.75f, 0, 0, 0, 0 }, { -0.5f, 0, 0, 0, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ViewFixture f;
        f.processor.rsTriggerCounter = c.rsBefore;
        f.processor.vsTriggerCounter = c.vsBefore;

        for (size_t t = 0; t < c.ticks.size(); ++t)
        {
            const auto& k = c.ticks[t];
            f.tick (k.level, k.rs, k.vs);

            EXPECT_EQ (f.view.writeIndex, (int) t + 1);
            EXPECT_EQ (f.view.levelHistory[t], k.level);
            EXPECT_EQ (f.view.rsFireHistory[t], k.rsFire);
            EXPECT_EQ (f.view.vsFireHistory[t], k.vsFire);
            EXPECT_EQ (f.view.lastRsTriggerCount, k.rs);
            EXPECT_EQ (f.view.lastVsTriggerCount, k.vs);
        }
    }
}

TEST (OnsetVisualizer, RingWrapsOverwritingTheOldestTickAndRepaintsEveryTick)
{
    ViewFixture f;
    f.view.setSize (712, 64);
    f.view.setVisible (true);
    auto* counter = new RepaintCounter();
    f.view.setCachedComponentImage (counter);
    counter->wholeRepaints = 0;   // installing it repaints once

    f.tick (0.9f, 1, 1);   // fires in slot 0
    for (int t = 1; t < N; ++t)
        f.tick (0.1f, 1, 1);

    EXPECT_EQ (f.view.writeIndex, 0);
    EXPECT_EQ (f.view.rsFireHistory[0], 1.0f);
    EXPECT_EQ (f.view.levelHistory[0], 0.9f);

    // The 241st tick overwrites slot 0, the oldest, and clears its bars.
    f.tick (0.3f, 1, 1);
    EXPECT_EQ (f.view.writeIndex, 1);
    EXPECT_EQ (f.view.levelHistory[0], 0.3f);
    EXPECT_EQ (f.view.rsFireHistory[0], 0.0f);
    EXPECT_EQ (f.view.vsFireHistory[0], 0.0f);

    EXPECT_EQ (counter->wholeRepaints, N + 1);
}

TEST (OnsetVisualizer, RepaintsUntilItsLastReadingHasScrolledOutThenRests)
{
    ViewFixture f;
    f.view.setSize (712, 64);
    f.view.setVisible (true);
    auto* counter = new RepaintCounter();
    f.view.setCachedComponentImage (counter);
    counter->wholeRepaints = 0;

    // Silence, and readings that draw as silence (below 0, NaN), leave an empty view as it is.
    for (const float level : { 0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f })
        f.tick (level, 0, 0);

    EXPECT_EQ (counter->wholeRepaints, 0);

    // One fire: it scrolls for N - 1 ticks and leaves on the Nth, each a change of the picture.
    f.tick (0.0f, 1, 0);
    for (int t = 1; t <= N; ++t)
        f.tick (0.0f, 1, 0);

    EXPECT_EQ (counter->wholeRepaints, N + 1);

    f.tick (0.0f, 1, 0);
    EXPECT_EQ (counter->wholeRepaints, N + 1);

    // A level just above 0 draws, so it counts as something shown.
    f.tick (1.0e-6f, 1, 0);
    EXPECT_EQ (counter->wholeRepaints, N + 2);
}

// A host that stops calling process() leaves the level where it was: a tick between two
// blocks still shows it, but from the first tick that can tell no block has come within the
// quiet time the whole history reads silence, drawn once, and the view rests.
TEST (OnsetVisualizer, ReadsSilenceOnceBlocksStopAndThenRests)
{
    ViewFixture f;
    f.view.setSize (712, 64);
    f.view.setVisible (true);
    auto* counter = new RepaintCounter();
    f.view.setCachedComponentImage (counter);

    // Playing, a fire now and then, one tick every 16 ms.
    for (int t = 0; t < 40; ++t)
    {
        f.now += OnsetVisualizer::pollIntervalMs;
        f.tick (0.6f, t / 10, t / 10);
    }

    f.now += OnsetVisualizer::pollIntervalMs;
    f.tick (0.6f, 3, 3, false);
    EXPECT_EQ (f.view.levelHistory[40], 0.6f) << "a tick between two blocks";

    counter->wholeRepaints = 0;
    int ticks = 1;

    while (f.view.ticksSinceShownReading < N && ticks * OnsetVisualizer::pollIntervalMs < 2000)
    {
        f.now += OnsetVisualizer::pollIntervalMs;
        f.tick (0.6f, 3, 3, false);
        ++ticks;
    }

    // Each tick up to the stop draws, the one that finds it draws the silence.
    EXPECT_LE (ticks * OnsetVisualizer::pollIntervalMs, (int) ProcessingWatch::quietAfterMs);
    EXPECT_EQ (counter->wholeRepaints, ticks - 1);

    for (const auto* ring : { &f.view.levelHistory, &f.view.rsFireHistory, &f.view.vsFireHistory })
        EXPECT_TRUE (std::all_of (ring->begin(), ring->end(), [] (float x) { return x == 0.0f; }));

    counter->wholeRepaints = 0;
    for (int t = 0; t < 60; ++t)
    {
        f.now += OnsetVisualizer::pollIntervalMs;
        f.tick (0.6f, 3, 3, false);
    }

    EXPECT_EQ (counter->wholeRepaints, 0);

    // The next block shows at once.
    f.tick (0.6f, 0, 0);
    EXPECT_EQ (f.view.levelHistory[(size_t) ((f.view.writeIndex + N - 1) % N)], 0.6f);
    EXPECT_EQ (counter->wholeRepaints, 1);
}

TEST (OnsetVisualizer, HitsSkippedByProbabilityStillShowAsBars)
{
    ViewFixture f;
    auto& p = f.processor;
    setValue (p, ParamIDs::probability, 0.0f);
    setValue (p, ParamIDs::threshold, -50.0f);
    setValue (p, ParamIDs::vsEnable, 0.0f);
    p.prepareToPlay (48000.0, 512);

    juce::Random random (7);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 40; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * (b == 20 && i < 60 ? 0.9f : 0.001f));
        p.processBlock (block, midi);
    }
    ASSERT_GT (p.onsetCounter.load(), 0);

    f.view.timerCallback();

    EXPECT_EQ (f.view.rsFireHistory[0], 1.0f);
    EXPECT_EQ (f.view.vsFireHistory[0], 0.0f);   // its module is off
    EXPECT_EQ (f.view.levelHistory[0], p.outputLevel.load());
}

TEST (OnsetVisualizer, BarsScrollFromTheRightAndStackGreenOverRed)
{
    struct Case { const char* what; int rs, vs; int quietTicksAfter; juce::Colour bar; };
    const Case cases[] = {
        { "Reverse Swell, newest column", 1, 0, 0, redBar },
        { "Volume Shape, newest column", 0, 1, 0, greenBar },
        { "both: green over red", 1, 1, 0, bothBars },
        { "a hundred ticks later", 1, 0, 100, redBar },
        { "near the oldest end", 0, 1, N - 3, greenBar },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ViewFixture f;
        f.tick (0.0f, c.rs, c.vs);
        for (int t = 0; t < c.quietTicksAfter; ++t)
            f.tick (0.0f, c.rs, c.vs);

        const auto image = f.paint();
        const int column = N - 1 - c.quietTicksAfter;
        const int x = columnCentre (column);

        for (const int y : { 10, 45 })
            EXPECT_TRUE (closeTo (image.getPixelAt (x, y), c.bar)) << "y " << y;

        // Full height from y 2 to 62, seen away from the rounded corners.
        if (x > 12 && x < 700)
        {
            for (const int y : { 2, 61 })
                EXPECT_TRUE (closeTo (image.getPixelAt (x, y), c.bar)) << "y " << y;
            for (const int y : { 1, 62 })
                EXPECT_TRUE (closeTo (image.getPixelAt (x, y), paletteSurface)) << "y " << y;
        }

        for (const int other : { column - 2, column + 2 })
        {
            if (other >= 1 && other < N - 1)
            {
                EXPECT_TRUE (closeTo (image.getPixelAt (columnCentre (other), 45), paletteSurface)) << "column " << other;
            }
        }
    }
}

TEST (OnsetVisualizer, LevelBandIsMirroredAroundTheMiddleLine)
{
    // At 712 x 64 the middle is y 32 and a full band reaches 27 pixels up and down.
    struct Case { const char* what; float level; std::vector<int> bandRows, clearRows; };
    const std::vector<Case> cases {
        { "full scale", 1.0f, { 6, 20, 30, 44, 58 }, { 4, 60 } },
        { "above full scale is limited", 4.0f, { 6, 58 }, { 4, 60 } },
        { "half scale", 0.5f, { 20, 30, 44 }, { 17, 47 } },
        { "silence: flat on the middle line", 0.0f, {}, { 20, 31, 33, 44 } },
        { "negative readings draw as silence", -1.0f, {}, { 20, 31, 33, 44 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ViewFixture f;
        for (int t = 0; t < N; ++t)
            f.tick (c.level, 0, 0);

        const auto image = f.paint();

        for (const int x : { 20, 356, 700 })
        {
            for (const int y : c.bandRows)
                EXPECT_TRUE (closeTo (image.getPixelAt (x, y), band)) << x << ", " << y;
            for (const int y : c.clearRows)
                EXPECT_TRUE (closeTo (image.getPixelAt (x, y), paletteSurface)) << x << ", " << y;
        }

        // The band stops one column short of the right edge.
        EXPECT_TRUE (closeTo (image.getPixelAt (710, 40), paletteSurface));
    }
}

TEST (OnsetVisualizer, NewestLevelIsOnTheRight)
{
    ViewFixture f;
    f.tick (1.0f, 0, 0);   // one loud tick, then silence
    for (int t = 0; t < 60; ++t)
        f.tick (0.0f, 0, 0);

    const auto image = f.paint();
    const int loudColumn = N - 1 - 60;
    const int x = juce::roundToInt ((float) loudColumn * 712.0f / (float) N);

    // A spike at the loud column's point, nothing a few columns either side.
    EXPECT_TRUE (closeTo (image.getPixelAt (x, 20), band));
    EXPECT_TRUE (closeTo (image.getPixelAt (x, 44), band));
    EXPECT_TRUE (closeTo (image.getPixelAt (columnCentre (loudColumn - 5), 20), paletteSurface));
    EXPECT_TRUE (closeTo (image.getPixelAt (columnCentre (loudColumn + 5), 20), paletteSurface));
}

TEST (OnsetVisualizer, MiddleLineCaptionAndFrame)
{
    ViewFixture f;
    const auto image = f.paint();

    // Middle line one pixel high at y 32, from x 4 to 708.
    for (const int x : { 5, 356, 706 })
    {
        EXPECT_TRUE (closeTo (image.getPixelAt (x, 32), middleLine)) << x;
        EXPECT_TRUE (closeTo (image.getPixelAt (x, 31), paletteSurface)) << x;
        EXPECT_TRUE (closeTo (image.getPixelAt (x, 33), paletteSurface)) << x;
    }
    EXPECT_TRUE (closeTo (image.getPixelAt (2, 32), paletteSurface));
    EXPECT_TRUE (closeTo (image.getPixelAt (709, 32), paletteSurface));

    // Outline along the edges, rounded corners leave the outside untouched.
    EXPECT_TRUE (closeTo (image.getPixelAt (356, 0), paletteBorder, 40));
    EXPECT_TRUE (closeTo (image.getPixelAt (0, 40), paletteBorder, 40));
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour (juce::Colours::white));
    EXPECT_EQ (image.getPixelAt (711, 63), juce::Colour (juce::Colours::white));

    // The caption sits in its box at the top left, in the muted colour.
    auto inkIn = [&image] (juce::Rectangle<int> area)
    {
        int ink = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                ink += (p.getBrightness() < paletteSurface.getBrightness() - 0.1f
                        && closeTo (p, paletteMuted, 60)) ? 1 : 0;
            }
        return ink;
    };

    EXPECT_GT (inkIn ({ 10, 6, 160, 14 }), 20);

    // Fully covered caption pixels are the muted colour itself; nothing is darker.
    auto darkest = paletteSurface;
    for (int y = 6; y < 20; ++y)
        for (int x = 10; x < 170; ++x)
            if (image.getPixelAt (x, y).getBrightness() < darkest.getBrightness())
                darkest = image.getPixelAt (x, y);
    EXPECT_TRUE (closeTo (darkest, paletteMuted, 12)) << darkest.toDisplayString (false);
    EXPECT_EQ (inkIn ({ 10, 20, 160, 10 }), 0);
    EXPECT_EQ (inkIn ({ 180, 2, 300, 28 }), 0);
}
