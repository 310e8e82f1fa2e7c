#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A small horizontal peak meter. It knows nothing of the processor: it polls a level source
// on the message thread, holds the peak and lets it fall back a little every tick.
class LevelMeter : public juce::Component,
                   public juce::Timer
{
public:
    explicit LevelMeter (std::function<float()> source);
    ~LevelMeter() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    // The source has gone quiet for good (the host stopped): the bar goes at once instead of
    // falling back.
    void dropToZero();

    std::function<float()> levelSource;
    float level = 0.0f;

    static constexpr int pollIntervalMs = 33;
    static constexpr float decayPerTick = 0.85f;
    static inline const juce::Colour warningYellow { 0xFFF4C44F };
    static inline const juce::Colour warningRed { 0xFFF44F4F };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
