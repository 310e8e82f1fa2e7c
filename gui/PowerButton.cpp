/*
 * Paints a round switch centred in the button's bounds: a ring in the accent colour when on and in
 * the muted colour when off, with a filled centre dot only while on; highlight and press states
 * are ignored.
 */
#include "PowerButton.h"

#include "Palette.h"

PowerButton::PowerButton (juce::Colour accentColour)
    : juce::Button ({}), accent (accentColour)
{
}

PowerButton::~PowerButton() = default;

void PowerButton::paintButton (juce::Graphics& g, bool, bool)
{
    const bool on = getToggleState();

    const auto inner = getLocalBounds().toFloat().reduced (2.0f);
    const auto side = juce::jmin (inner.getWidth(), inner.getHeight());
    const auto square = inner.withSizeKeepingCentre (side, side);

    g.setColour (on ? accent : paletteMuted);
    g.drawEllipse (square.reduced (1.0f), 1.4f);

    if (on)
    {
        // The dot is 36% of the circle's side: a 20-pixel side gives a 7.2-pixel dot.
        const auto dot = side * 0.36f;
        g.fillEllipse (square.withSizeKeepingCentre (dot, dot));
    }
}
