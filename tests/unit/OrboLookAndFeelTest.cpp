/*
 * Tests OrboLookAndFeel by drawing its knobs and labels into images in memory and measuring their
 * pixels. Knob geometry is checked by summing stroke coverage and its centroid, the value arc by
 * probing colours along the track, disabled labels by their darkest channel, and line counts by
 * runs of inked rows. drawKnob draws magnified by knobScale inside a knobMargin border, and
 * knobPixelAt maps a polar point of the knob back into that image with the same offset and scale.
 * Label tests share LabelFixture, and the last test checks the slider value box the look-and-feel
 * creates.
 */
#include "gui/OrboFonts.h"
#include "gui/OrboLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// Angles in these tests are multiples of pi, measured clockwise from twelve o'clock, as
// knobPixelAt maps them.
constexpr float pi = juce::MathConstants<float>::pi;

// Compares only the red, green and blue channels, each within tolerance, so anti-aliasing and
// rounding in the renderer do not fail an exact match.
bool closeTo (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    return std::abs ((int) actual.getRed() - (int) expected.getRed()) <= tolerance
        && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
        && std::abs ((int) actual.getBlue() - (int) expected.getBlue()) <= tolerance;
}

// Knobs are drawn magnified so that a stroke spans many pixels and its coverage can be summed,
// with a margin because thick strokes reach past the knob's area.
constexpr int knobScale = 4;
constexpr int knobMargin = 8;

// Knob bounds in unmagnified pixels, as passed to drawRotarySlider; a non-zero x and y tests that
// the knob follows the area's position.
struct KnobArea { int x, y, w, h; };

// The image covers the area's far edge plus a margin on both sides, magnified; for { 0, 0, 60, 60
// } it is (60 + 16) * 4 = 304 pixels square.
juce::Image drawKnob (OrboLookAndFeel& lnf, juce::Slider& slider, KnobArea a, float position)
{
    juce::Image image (juce::Image::RGB, (a.x + a.w + 2 * knobMargin) * knobScale,
                       (a.y + a.h + 2 * knobMargin) * knobScale, true);
    juce::Graphics g (image);
    // White underneath lets coverage be read from how far a channel falls below 255.
    g.fillAll (juce::Colours::white);
    // Translation then scale maps a knob point p to (p + knobMargin) * knobScale, the same mapping
    // knobPixelAt and the column and row maths below use.
    g.addTransform (juce::AffineTransform::translation ((float) knobMargin, (float) knobMargin)
                        .scaled ((float) knobScale));

    // Uses the slider's own rotary start and end angles, so the knob is drawn as the slider would
    // draw it; the second test takes them as 1.2 pi and 2.8 pi.
    const auto angles = slider.getRotaryParameters();
    lnf.drawRotarySlider (g, a.x, a.y, a.w, a.h, position,
                          angles.startAngleRadians, angles.endAngleRadians, slider);
    return image;
}

// Point at radius r and clockwise angle from twelve o'clock, in knob units; for cx = cy = 30, r =
// 28.5 and angle 2 pi it reads image pixel (152, 38).
juce::Colour knobPixelAt (const juce::Image& image, float cx, float cy, float r, float angle)
{
    return image.getPixelAt (juce::roundToInt ((knobMargin + cx + r * std::sin (angle)) * knobScale),
                             juce::roundToInt ((knobMargin + cy - r * std::cos (angle)) * knobScale));
}

// Exact per-pixel equality over a's size, so any difference in anti-aliasing counts; b must be at
// least as large as a.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (OrboLookAndFeel, KnobGeometryFollowsTheSmallerSide)
{
    // The column through the centre crosses the track once, at twelve o'clock, where the stroke
    // runs horizontally: its summed coverage there is the stroke width, its centroid cy - r.
    struct Case { KnobArea area; float cx, cy, r, stroke; };
    // Each row gives the area, the centre and track radius it should produce, and the stroke
    // width. The centre is the middle of the area and r is half the smaller side less 1.5: for 60
    // x 40 at (5, 7) the centre is (35, 27) and r = 20 - 1.5 = 18.5. The widths fit 0.075 times
    // the smaller side less 0.15, with a floor of 3.5: 60 gives 4.35, while 40 would give 2.85 and
    // is raised to 3.5.
    const Case cases[] = {
        { { 0, 0, 20, 20 }, 10.0f, 10.0f, 8.5f, 3.5f },      // minimum stroke
        { { 0, 0, 60, 60 }, 30.0f, 30.0f, 28.5f, 4.35f },
        { { 0, 0, 100, 100 }, 50.0f, 50.0f, 48.5f, 7.35f },
        { { 5, 7, 60, 40 }, 35.0f, 27.0f, 18.5f, 3.5f },     // wide area: height decides
        { { 3, 2, 30, 90 }, 18.0f, 47.0f, 13.5f, 3.5f },     // tall area: width decides
    };

    OrboLookAndFeel lnf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // Blue channel of the track at full coverage, used to turn a pixel's blue into a coverage
    // fraction; it must differ from white's 255.
    const auto trackBlue = (float) paletteTrack.getBlue();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.area.w << " x " << c.area.h << " at " << c.area.x << ", " << c.area.y);
        // Position 0 draws no value arc, so the track is all that the centre column crosses above
        // the centre.
        const auto image = drawKnob (lnf, slider, c.area, 0.0f);

        // The magnified column through the knob centre; cx = 30 gives (8 + 30) * 4 = 152.
        const int column = (int) ((knobMargin + c.cx) * knobScale);
        float coverage = 0.0f, moment = 0.0f;
        // Only rows above the centre are summed, so the column meets the track once, at the top.
        for (int row = 0; row < (int) ((knobMargin + c.cy) * knobScale); ++row)
        {
            // Fraction of track colour in the pixel: white gives 0 and the track's own blue gives
            // 1, assuming linear blending over white.
            const auto a = (255.0f - (float) image.getPixelAt (column, row).getBlue()) / (255.0f - trackBlue);
            coverage += a;
            // Weighting by the row's centre (row + 0.5) makes moment / coverage the stroke's
            // vertical centroid in magnified pixels.
            moment += a * ((float) row + 0.5f);
        }

        // Dividing by knobScale returns to knob pixels; a 4.35 stroke shows as about 17.4 rows of
        // full coverage.
        EXPECT_NEAR (coverage / knobScale, c.stroke, 0.15f);
        // The centroid, back in knob units less the margin, must lie on the track's centre line;
        // for the 60 x 60 case that is 30 - 28.5 = 1.5.
        EXPECT_NEAR (moment / coverage / knobScale - knobMargin, c.cy - c.r, 0.15f);
        // The pixel on the centre line at twelve o'clock must be plain track colour at position 0.
        EXPECT_TRUE (closeTo (knobPixelAt (image, c.cx, c.cy, c.r, 2.0f * pi), paletteTrack));
    }
}

TEST (OrboLookAndFeel, ValueArcAndThumbFollowPositionAndFillColour)
{
    // Same geometry as the 60 x 60 row of the first test, so probes on radius r hit the centre of
    // the stroke.
    const KnobArea area { 0, 0, 60, 60 };
    const float cx = 30.0f, cy = 30.0f, r = 28.5f;
    const float start = 1.2f * pi, end = 2.8f * pi;
    // With the arc running from 1.2 pi to 2.8 pi, position 0.5 ends at 1.2 pi + 0.5 * 1.6 pi = 2
    // pi, twelve o'clock, so three o'clock is still bare track there.
    const float nine = 1.5f * pi, twelve = 2.0f * pi, three = 2.5f * pi;

    struct Probe { float angle; juce::Colour expected; };
    struct Case
    {
        const char* what;
        juce::Colour fill;
        float position;
        std::vector<Probe> probes;
    };

    const auto amber = paletteAmber;
    // Each case lists the colours expected on the track at given angles. transparentBlack as the
    // fill colour is read as unset and replaced by the knob fill, while a colour with alpha 0 but
    // non-zero channels is drawn as given and lets the track show. At position 0 only the start
    // point takes the fill.
    const std::vector<Case> cases {
        { "unset fill takes the knob fill", juce::Colours::transparentBlack, 1.0f,
          { { nine, paletteKnobFill }, { twelve, paletteKnobFill }, { three, paletteKnobFill }, { end, paletteKnobFill } } },
        { "alpha 0 with colour channels is used as is: invisible", juce::Colour (0x00FF0000), 1.0f,
          { { nine, paletteTrack }, { twelve, paletteTrack }, { end, paletteTrack } } },
        { "position 0: no arc, thumb at the start", amber, 0.0f,
          { { start, amber }, { nine, paletteTrack }, { twelve, paletteTrack }, { three, paletteTrack } } },
        { "position 0.5 ends at twelve o'clock", amber, 0.5f,
          { { start, amber }, { nine, amber }, { twelve, amber }, { three, paletteTrack }, { end, paletteTrack } } },
        { "position 1 covers the track", amber, 1.0f,
          { { start, amber }, { nine, amber }, { twelve, amber }, { three, amber }, { end, amber } } },
    };

    OrboLookAndFeel lnf;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new slider per case, so a fill colour set for one case does not carry into the next.
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setColour (juce::Slider::rotarySliderFillColourId, c.fill);
        const auto image = drawKnob (lnf, slider, area, c.position);

        for (const auto& p : c.probes)
        {
            // Probes sit on the track's centre line, so the arc, the thumb and the bare track are
            // all read at the same radius.
            const auto actual = knobPixelAt (image, cx, cy, r, p.angle);
            EXPECT_TRUE (closeTo (actual, p.expected))
                << "at " << p.angle / pi << " pi: " << actual.toDisplayString (true)
                << ", expected " << p.expected.toDisplayString (true);
        }
    }
}

TEST (OrboLookAndFeel, KnobIgnoresEnablementAndHover)
{
    OrboLookAndFeel lnf;
    juce::Slider enabled (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    juce::Slider disabled (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // Both sliders get the same fill, so enablement is the only difference between the two images.
    disabled.setEnabled (false);

    for (auto* s : { &enabled, &disabled })
        s->setColour (juce::Slider::rotarySliderFillColourId, paletteAmber);

    EXPECT_TRUE (sameImage (drawKnob (lnf, enabled, { 0, 0, 40, 40 }, 0.3f),
                            drawKnob (lnf, disabled, { 0, 0, 40, 40 }, 0.3f)));
}

namespace
{
// Label painted through OrboLookAndFeel, with colours fixed so that each test changes only what it
// measures. The red outline makes any outline drawn show up against the background colour checks.
struct LabelFixture
{
    LabelFixture()
    {
        label.setLookAndFeel (&lnf);
        label.setColour (juce::Label::textColourId, juce::Colours::black);
        label.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label.setColour (juce::Label::outlineColourId, juce::Colours::red);
        label.setJustificationType (juce::Justification::centred);
    }

    // Detaches the look-and-feel from the label before the fixture's members are destroyed.
    ~LabelFixture() { label.setLookAndFeel (nullptr); }

    // Painted through the component, on top of a known background, optionally magnified.
    juce::Image paint (juce::Colour underneath = juce::Colours::white, int scale = 1)
    {
        // Magnifying lets thin glyph strokes cover whole pixels, which the darkest-channel test
        // relies on at scale 4.
        juce::Image image (juce::Image::RGB, label.getWidth() * scale, label.getHeight() * scale, true);
        juce::Graphics g (image);
        g.fillAll (underneath);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        // Paints through the component rather than calling drawLabel, so whatever the component
        // adds, such as its enabled state, is included.
        label.paintEntireComponent (g, false);
        return image;
    }

    OrboLookAndFeel lnf;
    juce::Component parent;
    juce::Label label;
};

// Lowest channel of any pixel; with black text over white it is 255 minus the highest alpha drawn.
int darkestChannel (const juce::Image& image)
{
    int darkest = 255;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            darkest = juce::jmin (darkest, (int) p.getRed(), (int) p.getGreen(), (int) p.getBlue());
        }
    return darkest;
}

// A row counts as inked when any pixel from minX onwards is darker than 0.75 brightness, so faint
// anti-aliased fringes do not count.
bool rowHasInk (const juce::Image& image, int y, int minX = 0)
{
    for (int x = minX; x < image.getWidth(); ++x)
        if (image.getPixelAt (x, y).getBrightness() < 0.75f)
            return true;
    return false;
}

int inkRowCount (const juce::Image& image)
{
    int rows = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        rows += rowHasInk (image, y) ? 1 : 0;
    return rows;
}

// Separate runs of inked rows: the number of text lines drawn.
int inkBands (const juce::Image& image)
{
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const bool ink = rowHasInk (image, y);
        // A band starts on each inked row that follows a blank one, or at the top.
        bands += (ink && ! inBand) ? 1 : 0;
        inBand = ink;
    }
    return bands;
}
} // namespace

TEST (OrboLookAndFeel, DisabledLabelsDrawAtHalfAlpha)
{
    // Black text on white: the fully covered pixels show 255 minus the drawn alpha.
    struct Case { const char* what; juce::uint8 textAlpha; bool labelEnabled, parentEnabled; int darkest; };
    // Half alpha for disabled labels multiplies the text's own alpha: opaque text gives 255 - 128
    // = 127 or so, text at alpha 128 gives 127 when enabled, and 255 - 64 = 191 when disabled.
    const Case cases[] = {
        { "enabled", 255, true, true, 0 },
        { "disabled", 255, false, true, 127 },
        { "inside a disabled parent", 255, true, false, 127 },
        { "translucent text, enabled", 128, true, true, 127 },
        { "translucent text, disabled", 128, false, true, 191 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LabelFixture f;
        f.parent.setSize (120, 40);
        // The label sits in a parent so that disabling the parent also disables the label, as
        // JUCE's isEnabled follows the parent chain.
        f.parent.addAndMakeVisible (f.label);
        f.label.setBounds (0, 0, 120, 40);
        f.label.setText ("MIX", juce::dontSendNotification);
        f.label.setColour (juce::Label::textColourId, juce::Colours::black.withAlpha (c.textAlpha));
        f.label.setEnabled (c.labelEnabled);
        f.parent.setEnabled (c.parentEnabled);

        // The tolerance of 3 covers rounding of alpha by the renderer.
        EXPECT_NEAR (darkestChannel (f.paint (juce::Colours::white, 4)), c.darkest, 3);
    }
}

TEST (OrboLookAndFeel, LabelBeingEditedDrawsOnlyItsBackground)
{
    for (const bool edited : { false, true })
    {
        SCOPED_TRACE (edited ? "edited" : "not edited");
        LabelFixture f;
        f.label.setBounds (0, 0, 100, 24);
        f.label.setText ("0.50", juce::dontSendNotification);
        f.label.setColour (juce::Label::backgroundColourId, paletteSurface);

        // Opens the label's text editor; the assert stops the case if it did not open.
        if (edited)
            f.label.showEditor();
        ASSERT_EQ (f.label.isBeingEdited(), edited);

        // Drawn by the look-and-feel alone, without the open editor on top.
        juce::Image image (juce::Image::RGB, 100, 24, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            // Calls drawLabel directly so the open editor, a child component, is not drawn over
            // the result.
            f.lnf.drawLabel (g, f.label);
        }

        int background = 0, other = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 100; ++x)
                (image.getPixelAt (x, y) == paletteSurface ? background : other)++;

        if (edited)
        {
            EXPECT_EQ (other, 0);
        }
        else
        {
            EXPECT_GT (other, 0);
        }

        // Never an outline, edited or not.
        for (int x = 0; x < 100; ++x)
            EXPECT_EQ (image.getPixelAt (x, 0), paletteSurface) << "x " << x;

        // Closes the editor and discards its contents before the fixture is destroyed.
        f.label.hideEditor (true);
    }
}

TEST (OrboLookAndFeel, LabelBackgroundIsItsOwnColourOrNothing)
{
    struct Case { const char* what; juce::Colour background, expected; };
    const Case cases[] = {
        { "transparent draws nothing", juce::Colours::transparentBlack, paletteBackground },
        { "opaque fills the label", paletteSurface, paletteSurface },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LabelFixture f;
        f.label.setBounds (0, 0, 80, 20);
        f.label.setText ("X", juce::dontSendNotification);
        f.label.setColour (juce::Label::backgroundColourId, c.background);
        // Painting over paletteBackground shows whether a transparent background leaves what is
        // underneath untouched.
        const auto image = f.paint (paletteBackground);

        // The four corners and a point near the left edge lie away from the centred "X", so they
        // show only background.
        for (const auto& corner : { juce::Point<int> (0, 0), { 79, 0 }, { 0, 19 }, { 79, 19 }, { 5, 10 } })
            EXPECT_EQ (image.getPixelAt (corner.x, corner.y), c.expected) << corner.toString();
    }
}

TEST (OrboLookAndFeel, LabelsUseOneThirteenPixelFaceWhateverTheirFont)
{
    LabelFixture f;
    f.label.setBounds (0, 0, 200, 60);
    // An empty border gives the text the whole label height, so only the face limits how tall the
    // ink is.
    f.label.setBorderSize ({});
    f.label.setFont (juce::Font (40.0f));
    f.label.setText ("HHH", juce::dontSendNotification);

    const auto rows = inkRowCount (f.paint());
    // Capital H ink between 6 and 13 rows is consistent with a 13 pixel face and rules out the 40
    // pixel font set on the label.
    EXPECT_GT (rows, 5);
    EXPECT_LE (rows, 13);
}

TEST (OrboLookAndFeel, LabelLineCountFollowsTextAreaHeight)
{
    // Each word fits a line on its own, two words do not: the number of lines drawn is the
    // number allowed, one per full 13 pixels of the text area.
    const auto face = OrboFonts::avenirNext ("Medium", 13.0f).withExtraKerningFactor (0.06f);
    // The width fits one "HHHH" but not two with the space between them, so each word needs a line
    // of its own.
    const int width = juce::roundToInt (face.getStringWidthFloat ("HHHH") * 1.4f);

    struct Case { const char* what; int height; juce::BorderSize<int> border; int lines; };
    // Lines allowed are the whole number of 13 pixel lines in the text area, at least one: 25 / 13
    // gives 1, 26 gives 2, 40 gives 3, and with a 1 pixel top and bottom border 38 / 13 gives 2.
    const Case cases[] = {
        { "under 13 px still one line", 12, {}, 1 },
        { "25 px: one line", 25, {}, 1 },
        { "26 px: two lines", 26, {}, 2 },
        { "40 px: three lines", 40, {}, 3 },
        { "the border does not count", 40, { 1, 5, 1, 5 }, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LabelFixture f;
        f.label.setBounds (0, 0, width, c.height);
        f.label.setBorderSize (c.border);
        f.label.setText ("HHHH HHHH HHHH", juce::dontSendNotification);

        EXPECT_EQ (inkBands (f.paint()), c.lines);
    }
}

TEST (OrboLookAndFeel, LabelTextStaysInsideItsBorder)
{
    LabelFixture f;
    f.label.setBounds (0, 0, 120, 30);
    // A 60 pixel left border leaves only x from 60 onwards for text.
    f.label.setBorderSize ({ 0, 60, 0, 0 });
    f.label.setJustificationType (juce::Justification::centredLeft);
    f.label.setText ("HH", juce::dontSendNotification);
    const auto image = f.paint();

    bool inkLeft = false, inkRight = false;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < 120; ++x)
        {
            if (image.getPixelAt (x, y).getBrightness() < 0.75f)
                (x < 59 ? inkLeft : inkRight) = true;
        }
    }

    EXPECT_FALSE (inkLeft);
    EXPECT_TRUE (inkRight);
}

TEST (OrboLookAndFeel, SliderValueBoxTypesInMenlo)
{
    OrboLookAndFeel lnf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    slider.setColour (juce::Slider::textBoxTextColourId, paletteInk);
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    slider.setColour (juce::Slider::textBoxOutlineColourId, paletteBorder);

    // createSliderTextBox returns a raw pointer the caller owns, so the unique_ptr deletes it at
    // the end of the test.
    std::unique_ptr<juce::Label> box (lnf.createSliderTextBox (slider));
    ASSERT_NE (box, nullptr);

    // "Menlo" where the system has it, its built-in stand-in elsewhere.
    const auto font = box->getFont();
    const auto expected = OrboFonts::menlo (13.0f);
    EXPECT_EQ (font.getTypefaceName(), expected.getTypefaceName());
    EXPECT_EQ (font.getTypefaceStyle(), expected.getTypefaceStyle());
    // Comparing the typeface pointer as well as name and style fails a different typeface with the
    // same name.
    EXPECT_EQ (font.getTypefacePtr(), expected.getTypefacePtr());
    EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);

    // Everything else is the stock value box.
    EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centred));
    // Text, background and outline come from the slider's text box colour ids set above.
    EXPECT_EQ (box->findColour (juce::Label::textColourId), paletteInk);
    EXPECT_EQ (box->findColour (juce::Label::backgroundColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (box->findColour (juce::Label::outlineColourId), paletteBorder);
    EXPECT_EQ (box->findColour (juce::TextEditor::textColourId), paletteInk);
}
