#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// An on/off parameter that holds exactly 0 or 1. JUCE 7's AudioParameterBool keeps whatever
// normalised value a host sends (0.67 stays 0.67), while the tree reads it snapped: a later
// restore of the snapped value then looks like no change and the raw value stays.
class SwitchParameter : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

protected:
    void valueChanged (bool on) override;
};
