#include "ProcessorTestSupport.h"

#include "engine/Parameters.h"
#include "gui/OrboAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
using orbo_test::setValue;

// Stands in for the window: collects the areas the editor asks to have drawn again and, on
// each frame, repaints only those into a picture kept from frame to frame, as the window does.
struct Screen final : juce::CachedComponentImage
{
    explicit Screen (juce::Component& window)
        : root (window), picture (juce::Image::ARGB, window.getWidth(), window.getHeight(), true)
    {
    }

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { dirty.add (root.getLocalBounds()); ++requests; return false; }
    bool invalidate (const juce::Rectangle<int>& area) override { dirty.add (area); ++requests; return false; }
    void releaseResources() override {}

    void drawFrame()
    {
        for (auto area : dirty)
            picture.clear (area);

        juce::Graphics g (picture);
        g.reduceClipRegion (dirty);
        root.paintEntireComponent (g, true);
        dirty.clear();
    }

    juce::Component& root;
    juce::Image picture;
    juce::RectangleList<int> dirty;
    int requests = 0;   // every area asked for, also one already dirty
};

juce::Image fullRepaint (juce::Component& window)
{
    juce::Image image (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
    juce::Graphics g (image);
    window.paintEntireComponent (g, true);
    return image;
}

// JUCE's renderer stops a path one 256th of a pixel short of the right edge of the area being
// repainted, so the last column of a shape cut by that edge may come out one step of 255
// lighter than in a full repaint. Anything left over from an earlier state differs by more.
bool differs (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) > 1 || std::abs (a.getGreen() - b.getGreen()) > 1
        || std::abs (a.getBlue() - b.getBlue()) > 1;
}

testing::AssertionResult samePicture (const juce::Image& shown, const juce::Image& full)
{
    int differing = 0;
    juce::Point<int> first;

    for (int y = 0; y < full.getHeight(); ++y)
        for (int x = 0; x < full.getWidth(); ++x)
            if (differs (shown.getPixelAt (x, y), full.getPixelAt (x, y)) && differing++ == 0)
                first = { x, y };


    if (differing == 0)
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << differing << " pixels differ from a full repaint, the first at "
                                       << first.toString() << ": " << shown.getPixelAt (first.x, first.y).toDisplayString (true)
                                       << " instead of " << full.getPixelAt (first.x, first.y).toDisplayString (true);
}

class EditorRepaintTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Time stands still unless a test moves it.
        for (auto* watch : { &editor.content.processing, &editor.content.visualizer->processing })
            watch->clock = [this] { return now; };

        editor.setVisible (true);
        screen = new Screen (editor);
        editor.setCachedComponentImage (screen);   // owned by the editor from here on
        screen->drawFrame();
    }

    // One tick of every timer of the view, in the order a message loop might run them, while
    // the host keeps processing.
    void tick()
    {
        ++processor.blocksProcessed;
        auto& c = editor.content;
        c.rsPanel->timerCallback();
        c.vsPanel->timerCallback();
        c.visualizer->timerCallback();
        c.inMeter->timerCallback();
        c.outMeter->timerCallback();

        for (auto* curve : { &c.rsPanel->curveEditor, &c.vsPanel->curveEditor })
            if (curve->isTimerRunning())
                curve->timerCallback();

        c.timerCallback();

        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
    }

    OrboAudioProcessor processor;
    OrboAudioProcessorEditor editor { processor };
    Screen* screen = nullptr;
    juce::uint32 now = 5000;
};

TEST_F (EditorRepaintTest, EveryFrameLooksAsAFullRepaintDrawsIt)
{
    struct Step
    {
        const char* what;
        std::function<void (OrboAudioProcessor&)> change;
    };

    const Step steps[] = {
        { "power off from the host", [] (OrboAudioProcessor& p) { setValue (p, ParamIDs::rsEnable, 0.0f); } },
        { "a fire of both modules", [] (OrboAudioProcessor& p)
          {
              ++p.onsetCounter;
              ++p.rsTriggerCounter;
              ++p.vsTriggerCounter;
              p.outputLevel = 0.5f;
          } },
        { "meters moving", [] (OrboAudioProcessor& p) { p.inputLevel = 0.9f; p.outputLevel = 0.7f; } },
        { "power on again", [] (OrboAudioProcessor& p) { setValue (p, ParamIDs::rsEnable, 1.0f); } },
        { "silence", [] (OrboAudioProcessor& p) { p.inputLevel = 0.0f; p.outputLevel = 0.0f; } },
    };

    for (const auto& step : steps)
    {
        step.change (processor);

        // The change and the fading that follows it, frame by frame.
        for (int frame = 0; frame < 25; ++frame)
        {
            SCOPED_TRACE (juce::String (step.what) + ", frame " + juce::String (frame));
            tick();
            screen->drawFrame();
            ASSERT_TRUE (samePicture (screen->picture, fullRepaint (editor)));
        }
    }
}

TEST_F (EditorRepaintTest, ARestingViewAsksForNothingAndAChangeOnlyForItsOwnArea)
{
    auto& c = editor.content;

    // Whatever the first ticks pick up from the processor is drawn once.
    for (int i = 0; i < 3; ++i)
        tick();

    screen->drawFrame();

    for (int i = 0; i < 10; ++i)
        tick();

    EXPECT_TRUE (screen->dirty.isEmpty()) << screen->dirty.getBounds().toString();

    // The area the next tick asks for, drawn at once.
    const auto nextTicksArea = [this]
    {
        tick();
        const auto area = screen->dirty.getBounds();
        screen->drawFrame();
        return area;
    };

    // A level that stays holds the meter where it is after the first tick.
    processor.inputLevel = 0.6f;
    EXPECT_TRUE (c.inMeter->getBounds().contains (nextTicksArea()));
    EXPECT_TRUE (nextTicksArea().isEmpty());

    setValue (processor, ParamIDs::vsEnable, 0.0f);
    EXPECT_EQ (nextTicksArea(), c.vsPanel->getBounds());

    ++processor.onsetCounter;
    EXPECT_TRUE (juce::Rectangle<int> (708, 442, 14, 14).contains (nextTicksArea())) << "the flash dot alone";
}

// The host plays (a block every 10 ms, a fire in the last one) and stops. On a clock of the
// test's own, every timer of the view is called when it falls due, as a message loop calls
// them: within the quiet time of the last block everything reads zero, and from then on no
// component asks to be drawn again.
TEST_F (EditorRepaintTest, WithinTheQuietTimeOfTheLastBlockEverythingReadsZeroAndRests)
{
    auto& c = editor.content;
    juce::Timer* const timers[] = { &c, c.visualizer.get(), c.inMeter.get(), c.outMeter.get(), c.rsPanel.get(),
                                    c.vsPanel.get(), &c.rsPanel->curveEditor, &c.vsPanel->curveEditor };
    std::map<juce::Timer*, juce::uint32> due;

    // One millisecond: every running timer whose time has come is called once.
    const auto step = [&]
    {
        ++now;

        for (auto* t : timers)
        {
            if (! t->isTimerRunning())
            {
                due.erase (t);
                continue;
            }

            auto& next = due.try_emplace (t, now + (juce::uint32) t->getTimerInterval()).first->second;

            if (now >= next)
            {
                next += (juce::uint32) t->getTimerInterval();
                t->timerCallback();
            }
        }
    };

    const juce::uint32 playFor = 2000;
    for (juce::uint32 t = 1; t <= playFor; ++t)
    {
        if (t % 10 == 0)
        {
            processor.inputLevel = 0.8f;
            processor.outputLevel = 0.7f;
            ++processor.blocksProcessed;

            if (t % 250 == 0)
            {
                ++processor.onsetCounter;
                ++processor.rsTriggerCounter;
                ++processor.vsTriggerCounter;
            }
        }

        step();
    }

    const auto lastBlock = now;
    ASSERT_GT (c.outMeter->level, 0.0f);
    ASSERT_GT (c.flash, 0.0f);

    // The levels stay where the last block left them, as a stopped host leaves them.
    auto lastRequestAt = lastBlock;

    while (now < lastBlock + 5000)
    {
        const int before = screen->requests;
        step();

        if (screen->requests != before)
            lastRequestAt = now;

        if (now == lastBlock + ProcessingWatch::quietAfterMs)
        {
            EXPECT_EQ (c.inMeter->level, 0.0f);
            EXPECT_EQ (c.outMeter->level, 0.0f);
            EXPECT_EQ (c.flash, 0.0f);
            EXPECT_EQ (c.rsPanel->curveEditor.glow, 0.0f);
            EXPECT_EQ (c.vsPanel->curveEditor.glow, 0.0f);

            const auto& v = *c.visualizer;
            for (const auto* ring : { &v.levelHistory, &v.rsFireHistory, &v.vsFireHistory })
                EXPECT_TRUE (std::all_of (ring->begin(), ring->end(), [] (float x) { return x == 0.0f; }));
        }
    }

    EXPECT_LE (lastRequestAt - lastBlock, ProcessingWatch::quietAfterMs) << "drawn again until "
                                                                          << (int) (lastRequestAt - lastBlock) << " ms after the last block";
}
} // namespace
