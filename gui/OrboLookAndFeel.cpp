/*
 * Overrides four LookAndFeel_V4 hooks: labels in one shared face, rotary knobs as a track arc with
 * a value arc and round thumb, slider text boxes in a monospaced face, and the combo box's
 * placeholder text. Colours come from each component's colour IDs, except the knob track and the
 * default knob fill, which come from the palette.
 */
#include "OrboLookAndFeel.h"

#include "OrboFonts.h"

namespace
{
// Built on each call; the face lookups behind it are cached in OrboFonts.
juce::Font labelFont()
{
    return OrboFonts::avenirNext ("Medium", 13.0f).withExtraKerningFactor (0.06f);
}
} // namespace

void OrboLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While editing, the label's text editor shows the text, so drawing it here as well would
    // double it; the background is still filled first.
    if (label.isBeingEdited())
        return;

    const auto alpha = label.isEnabled() ? 1.0f : 0.5f;

    // Every label shares one face; the label's own font only shows in its text editor.
    g.setFont (labelFont());
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));

    const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());

    // Lines allowed are the area height over the 13-point face height, at least one: a
    // 30-pixel-high area allows 2 lines, a 10-pixel one still 1.
    g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                      juce::jmax (1, textArea.getHeight() / 13),
                      label.getMinimumHorizontalScale());
}

void OrboLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPosProportional, float rotaryStartAngle,
                                        float rotaryEndAngle, juce::Slider& slider)
{
    const auto bounds = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height)
                            .reduced (1.0f);

    const auto d = juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto centre = bounds.getCentre();
    const auto r = d / 2.0f - 0.5f;
    // The stroke is 7.5% of the diameter but never thinner than 3.5: a 40-pixel knob gives 3.0, so
    // 3.5 is used; an 80-pixel knob gives 6.0.
    const auto strokeWidth = juce::jmax (0.075f * d, 3.5f);
    // Linear between the rotary ends: with ends at -2.4 and 2.4 radians, a position of 0.5 gives
    // 0, straight up.
    const auto toAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    const juce::PathStrokeType stroke (strokeWidth, juce::PathStrokeType::curved,
                                       juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, r, r, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (paletteTrack);
    g.strokePath (track, stroke);

    // Knobs that leave their fill unset (transparent black) take the default dark fill; any
    // other colour, even an invisible one, is the knob's own choice.
    auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    if (fill == juce::Colours::transparentBlack)
        fill = paletteKnobFill;

    juce::Path valueArc;
    valueArc.addCentredArc (centre.x, centre.y, r, r, 0.0f, rotaryStartAngle, toAngle, true);
    g.setColour (fill);
    g.strokePath (valueArc, stroke);

    // Angles run clockwise from twelve o'clock, as addCentredArc takes them, hence sine for x and
    // minus cosine for y; the thumb's diameter equals the stroke width so it caps the value arc.
    const juce::Point<float> thumb (centre.x + r * std::sin (toAngle),
                                    centre.y - r * std::cos (toAngle));
    g.fillEllipse (juce::Rectangle<float> (strokeWidth, strokeWidth).withCentre (thumb));
}

juce::Label* OrboLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // Keeps V4's box and its editing behaviour; only the font changes, so shown and typed values
    // are monospaced.
    auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);
    box->setFont (OrboFonts::menlo (13.0f));
    return box;
}

void OrboLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    g.setColour (box.findColour (juce::ComboBox::textColourId));

    const auto font = label.getLookAndFeel().getLabelFont (label);
    g.setFont (font);

    const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    // Lines allowed are the area height over the label font's height, at least one.
    g.drawFittedText (box.getTextWhenNothingSelected(), textArea, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}
