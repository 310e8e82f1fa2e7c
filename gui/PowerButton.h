#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The round on/off switch in a module panel's header: a ring, with a dot while on.
class PowerButton : public juce::Button
{
public:
    explicit PowerButton (juce::Colour accentColour);
    ~PowerButton() override;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                      bool shouldDrawButtonAsDown) override;

    // Ring and dot colour while on.
    juce::Colour accent;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PowerButton)
};
