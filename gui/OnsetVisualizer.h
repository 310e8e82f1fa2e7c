#pragma once

#include "Palette.h"
#include "ProcessingWatch.h"
#include "engine/OrboAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The "ONSET ACTIVITY" strip: a scrolling history of the output level with a bar wherever a
// module's trigger counter moved. It reads only the processor's display atomics; once the
// host stops processing, the whole history reads silence at once and drawing stops.
class OnsetVisualizer : public juce::Component,
                        public juce::Timer
{
public:
    static constexpr int historyLength = 240;

    explicit OnsetVisualizer (OrboAudioProcessor& processorToWatch);
    ~OnsetVisualizer() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    OrboAudioProcessor& processor;
    ProcessingWatch processing { processor.blocksProcessed, pollIntervalMs };
    std::array<float, historyLength> levelHistory {};
    std::array<float, historyLength> rsFireHistory {};
    std::array<float, historyLength> vsFireHistory {};
    juce::int32 writeIndex = 0;
    juce::int32 lastRsTriggerCount = 0;
    juce::int32 lastVsTriggerCount = 0;

    // Ticks since the last reading that draws something (a level above 0 or a fire); from
    // historyLength on, the rings hold nothing to draw.
    int ticksSinceShownReading = historyLength;

    static constexpr int pollIntervalMs = 16;
    static inline const juce::Colour envelopeColour { 0xFF123D63 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnsetVisualizer)
};
