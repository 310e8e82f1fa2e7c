#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's look: drawn knobs, labels in one face and monospaced value entry. Everything
// else is LookAndFeel_V4 in the colours the components and the window set.
class OrboLookAndFeel : public juce::LookAndFeel_V4
{
public:
    OrboLookAndFeel() = default;

    void drawLabel (juce::Graphics& g, juce::Label& label) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider& slider) override;

    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    // The box's own text colour at full strength: the framework's half-alpha default colour
    // is unreadable on the light surface.
    void drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrboLookAndFeel)
};
