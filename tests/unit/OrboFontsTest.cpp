/*
 * Checks the font helpers. Each face must resolve to the named family and style when installed, or
 * otherwise to a built-in fallback face. Heights must match the requests, the heavy weight must
 * leave clearly more ink than the medium one, extra kerning must add the expected width, and the
 * monospaced face must give every character one advance.
 */
#include "gui/OrboFonts.h"

#include <gtest/gtest.h>

namespace
{
// How much ink a text leaves: the sum of darkness over the picture.
double inkOf (const juce::Font& font, const juce::String& text)
{
    // Black text is drawn left-aligned on a white 200 × 40 image. Each pixel adds 1 minus its
    // brightness, so white adds 0 and black adds 1.
    juce::Image image (juce::Image::RGB, 200, 40, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black);
    g.setFont (font);
    g.drawText (text, image.getBounds(), juce::Justification::centredLeft, false);

    double ink = 0.0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += 1.0 - image.getPixelAt (x, y).getBrightness();

    return ink;
}

TEST (OrboFonts, FacesAreTheNamedOnesOrTheBuiltInStandIns)
{
    struct Case { const char* what; juce::Font font; const char* family; const char* style;
                  const char* standInFamily; const char* standInStyle; };
    const Case cases[] = {
        { "medium", OrboFonts::avenirNext ("Medium", 13.0f), "Avenir Next", "Medium", "Lato", "Medium" },
        { "heavy", OrboFonts::avenirNext ("Heavy", 17.0f), "Avenir Next", "Heavy", "Lato", "Heavy" },
        { "mono", OrboFonts::menlo (13.0f), "Menlo", "Regular", "DejaVu Sans Mono", "Book" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Whether the named face is installed decides which family and style the resolved face
        // must report.
        const bool installed = OrboFonts::isInstalled (c.family, c.style);
        const auto* face = c.font.getTypefacePtr().get();
        ASSERT_NE (face, nullptr);
        const juce::String family (installed ? c.family : c.standInFamily);
        const juce::String style (installed ? c.style : c.standInStyle);
#if JUCE_WINDOWS
        // Windows names a face loaded from memory by its full name ("Lato Heavy"), with no style.
        const auto full = (face->getName() + " " + face->getStyle()).trim();
        EXPECT_TRUE (full.startsWith (family)) << full;
        // Styles named "Book" and "Regular" are not checked on Windows, since the full name there
        // carries no style.
        if (style != "Book" && style != "Regular")
        {
            EXPECT_TRUE (full.contains (style)) << full;
        }
#else
        EXPECT_EQ (face->getName(), family);
        EXPECT_EQ (face->getStyle(), style);
#endif
    }

    EXPECT_FLOAT_EQ (OrboFonts::avenirNext ("Medium", 13.0f).getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (OrboFonts::avenirNext ("Heavy", 32.0f).getHeight(), 32.0f);
    EXPECT_FLOAT_EQ (OrboFonts::menlo (13.0f).getHeight(), 13.0f);
}

TEST (OrboFonts, HeavyIsHeavierThanMediumAndKerningStillApplies)
{
    const auto medium = OrboFonts::avenirNext ("Medium", 17.0f);
    const auto heavy = OrboFonts::avenirNext ("Heavy", 17.0f);
    // The heavy weight must leave at least 20% more ink than the medium weight on the same word.
    EXPECT_GT (inkOf (heavy, "REVERSE"), 1.2 * inkOf (medium, "REVERSE"));

    const auto spaced = heavy.withExtraKerningFactor (0.18f);
    // The extra kerning factor adds factor × height of width per character. For four letters at
    // height 17 that is 4 × 0.18 × 17 = 12.24 px, within 0.5 px.
    EXPECT_NEAR (spaced.getStringWidthFloat ("ORBO") - heavy.getStringWidthFloat ("ORBO"),
                 4.0f * 0.18f * 17.0f, 0.5f);
}

TEST (OrboFonts, MonoHasOneAdvanceForEveryCharacter)
{
    const auto mono = OrboFonts::menlo (13.0f);
    EXPECT_FLOAT_EQ (mono.getStringWidthFloat ("iiii"), mono.getStringWidthFloat ("WWWW"));
    // "-12.5 dB" has 8 characters, counting the space, so its width must equal 8 advances of "0".
    EXPECT_FLOAT_EQ (mono.getStringWidthFloat ("-12.5 dB"), 8.0f * mono.getStringWidthFloat ("0"));
}
} // namespace
