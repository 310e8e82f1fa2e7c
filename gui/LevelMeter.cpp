/*
 * A timer polls the level source every 33 ms and keeps the larger of the new value and the held
 * level times 0.85, so peaks hold and then fall away; paint draws the held level as a bar that
 * turns yellow above 0.8 and red above 0.95.
 */
#include "LevelMeter.h"

LevelMeter::LevelMeter (std::function<float()> source)
    : levelSource (std::move (source))
{
    // Clicks pass through to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
    startTimer (pollIntervalMs);
}

LevelMeter::~LevelMeter()
{
    // The source may reach into the processor; no tick may run while it goes.
    stopTimer();
    levelSource = nullptr;
}

void LevelMeter::timerCallback()
{
    const auto v = levelSource ? levelSource() : 0.0f;
    // With 1.0 held and a silent source, the level reads 0.85, then 0.7225.
    const auto candidate = juce::jmax (level * decayPerTick, v);

    // An idle meter costs one poll per tick and no drawing.
    if (std::abs (candidate - level) > 0.001f)
    {
        level = candidate;
        repaint();
    }
}

void LevelMeter::dropToZero()
{
    if (level != 0.0f)
    {
        level = 0.0f;
        repaint();
    }
}

void LevelMeter::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> r (0.5f, 0.5f,
                                    (float) juce::jmax (getWidth() - 1, 0),
                                    (float) juce::jmax (getHeight() - 1, 0));

    if (r.getWidth() < 2.0f || r.getHeight() < 2.0f)
        return;

    g.setColour (paletteTrack);
    g.fillRoundedRectangle (r, 2.0f);

    auto v = level;
    if (v < 0.0f)
        return;

    // Values above 1 fill the whole width; NaN fails the test below and draws no bar.
    v = juce::jmin (v, 1.0f);
    if (! (v > 0.001f))
        return;

    const auto colour = v > 0.95f ? warningRed
                      : v > 0.8f  ? warningYellow
                                  : paletteRed;

    g.setColour (colour);
    g.fillRoundedRectangle ({ 0.5f, 0.5f, juce::jmax (r.getWidth() * v, 0.0f), r.getHeight() }, 2.0f);
}
