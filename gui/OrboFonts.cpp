/*
 * Picks each face: the named system font when isInstalled finds both family and style, otherwise a
 * typeface built from font data compiled into the plug-in. Function-local statics cache both the
 * install checks and the built typefaces, so each system query and each typeface load happens on
 * the first call that needs it and is reused after.
 */
#include "OrboFonts.h"

#include "OrboFontData.h"

namespace
{
// Hands the raw bytes to JUCE, which builds a typeface from memory; the int size is cast to the
// size_t the call expects.
juce::Typeface::Ptr embedded (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

juce::Font fromTypeface (const juce::Typeface::Ptr& face, float height)
{
    return juce::Font (face).withHeight (height);
}
} // namespace

// The && means the style list is only queried for a family that is present.
bool OrboFonts::isInstalled (const juce::String& family, const juce::String& style)
{
    return juce::Font::findAllTypefaceNames().contains (family)
        && juce::Font::findAllTypefaceStyles (family).contains (style);
}

juce::Font OrboFonts::avenirNext (const juce::String& style, float height)
{
    // The system's list of faces does not change while the editor is open: ask it once.
    static const bool haveMedium = isInstalled ("Avenir Next", "Medium");
    static const bool haveHeavy = isInstalled ("Avenir Next", "Heavy");

    if (style == "Heavy")
    {
        if (haveHeavy)
            return juce::Font ("Avenir Next", style, height);

        // Built on the first Heavy request that finds no system face, then reused for every later
        // one.
        static const auto heavy = embedded (OrboFontData::LatoHeavy_ttf, OrboFontData::LatoHeavy_ttfSize);
        return fromTypeface (heavy, height);
    }

    // Any style other than "Heavy" lands here and is gated on whether the Medium style exists.
    if (haveMedium)
        return juce::Font ("Avenir Next", style, height);

    static const auto medium = embedded (OrboFontData::LatoMedium_ttf, OrboFontData::LatoMedium_ttfSize);
    return fromTypeface (medium, height);
}

juce::Font OrboFonts::menlo (float height)
{
    static const bool haveMenlo = isInstalled ("Menlo", "Regular");

    if (haveMenlo)
        return juce::Font ("Menlo", "Regular", height);

    static const auto mono = embedded (OrboFontData::DejaVuSansMono_ttf, OrboFontData::DejaVuSansMono_ttfSize);
    return fromTypeface (mono, height);
}
