#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's faces: "Avenir Next" and "Menlo" where the system has them; elsewhere Lato and
// DejaVu Sans Mono, built into the plug-in, so that the view looks the same on every system
// instead of falling back to whatever regular face the system offers.
class OrboFonts
{
public:
    // "Avenir Next" in the style "Medium" or "Heavy" (Lato Medium or Lato Heavy where missing).
    static juce::Font avenirNext (const juce::String& style, float height);

    // "Menlo" "Regular" (DejaVu Sans Mono where missing).
    static juce::Font menlo (float height);

    // Whether the system has this family in this style, so that it is drawn by name.
    static bool isInstalled (const juce::String& family, const juce::String& style);
};
