#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's colours, used by name everywhere in the window.
inline const juce::Colour paletteBackground { 0xFFBEB095 };
inline const juce::Colour palettePanel      { 0xFFE8DBC4 };
inline const juce::Colour paletteSurface    { 0xFFE1D4BE };
inline const juce::Colour paletteTrack      { 0xFFC8B59A };
inline const juce::Colour paletteBorder     { 0xFFB89A87 };
inline const juce::Colour paletteLabel      { 0xFF6B5240 };
inline const juce::Colour paletteMuted      { 0xFF9A8775 };
inline const juce::Colour paletteInk        { 0xFF3D2E22 };
inline const juce::Colour paletteKnobFill   { 0xFF3D2E22 };
inline const juce::Colour paletteUnityLine  { 0xFFCFC0A8 };
inline const juce::Colour paletteFlashOff   { 0xFFC8B59A };
inline const juce::Colour paletteRed        { 0xFFA14848 };
inline const juce::Colour paletteAmber      { 0xFFD4A04B };
inline const juce::Colour paletteGreen      { 0xFF638573 };

// The window is laid out and painted at this size and scaled as a whole.
inline constexpr int designWidth = 760;
inline constexpr int designHeight = 634;
