#pragma once

#include "OrboContent.h"
#include "OrboLookAndFeel.h"
#include "RepaintPump.h"
#include "engine/OrboAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The plug-in window: owns the look-and-feel, the content and the tooltips, and scales the
// content, laid out once at the design size, by the window's height.
class OrboAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit OrboAudioProcessorEditor (OrboAudioProcessor& processorToEdit);
    ~OrboAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int minWidth = 520;
    static constexpr int maxWidth = 1600;
    static constexpr int tooltipDelayMs = 700;

    OrboLookAndFeel editorLookAndFeel;
    OrboContent content;
    juce::TooltipWindow tooltipWindow;
    RepaintPump repaintPump { *this };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrboAudioProcessorEditor)
};
