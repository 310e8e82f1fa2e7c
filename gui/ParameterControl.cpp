/*
 * Binds one control to one parameter in both directions without a parameter listener. A user
 * change arrives through the control's listener callback and goes to write(), which sets the
 * parameter with host notification only when the value differs; poll(), called by the owner's
 * timer, moves the control with dontSendNotification, so showing a value never causes a write. The
 * shown field is the state both directions share: write() records what the parameter now holds, so
 * the next poll does not echo the user's own move back. Exactly one of slider, box and button is
 * set, by the constructor used.
 */
#include "ParameterControl.h"

ParameterControl::ParameterControl (juce::RangedAudioParameter& p, juce::Slider& s)
    : parameter (p), slider (&s)
{
    auto& param = parameter;
    // Typed text is parsed by the parameter's own text conversion, then taken from normalised to
    // real units, which is what the slider holds.
    s.valueFromTextFunction = [&param] (const juce::String& text)
    {
        return (double) param.convertFrom0to1 (param.getValueForText (text));
    };
    s.textFromValueFunction = [&param] (double value) { return param.getText (param.convertTo0to1 ((float) value), 0); };
    s.setDoubleClickReturnValue (true, param.convertFrom0to1 (param.getDefaultValue()));

    // The slider maps its travel exactly as the parameter does, custom conversions included,
    // within whatever start and end it is given.
    const auto range = param.getNormalisableRange();
    // Each lambda holds its own mutable copy of the parameter's range, so overwriting start and
    // end per call stays inside that lambda and leaves the parameter untouched.
    juce::NormalisableRange<double> sliderRange {
        (double) range.start, (double) range.end,
        [r = range] (double start, double end, double normalised) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.convertFrom0to1 ((float) normalised);
        },
        [r = range] (double start, double end, double value) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.convertTo0to1 ((float) value);
        },
        [r = range] (double start, double end, double value) mutable
        {
            r.start = (float) start;
            r.end = (float) end;
            return (double) r.snapToLegalValue ((float) value);
        }
    };
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    s.setNormalisableRange (sliderRange);

    // Taken before the listener is added, so the first show cannot reach the parameter.
    shown = parameter.getValue();
    show (shown);
    // setValue skips the text update when the value does not change, so this applies the new
    // textFromValueFunction at once.
    s.updateText();
    s.addListener (this);
}

ParameterControl::ParameterControl (juce::RangedAudioParameter& p, juce::ComboBox& b)
    : parameter (p), box (&b)
{
    shown = parameter.getValue();
    show (shown);
    b.addListener (this);
}

ParameterControl::ParameterControl (juce::RangedAudioParameter& p, juce::Button& b)
    : parameter (p), button (&b)
{
    shown = parameter.getValue();
    show (shown);
    b.addListener (this);
}

ParameterControl::~ParameterControl()
{
    if (slider != nullptr)
        slider->removeListener (this);

    if (box != nullptr)
        box->removeListener (this);

    if (button != nullptr)
        button->removeListener (this);
}

// An exact float comparison: any change made outside the control, by the host or a preset, is
// shown on the next tick.
void ParameterControl::poll()
{
    const float value = parameter.getValue();

    if (value != shown)
    {
        shown = value;
        show (value);
    }
}

// Without notification: nothing is handed back to the parameter.
void ParameterControl::show (float normalised)
{
    if (slider != nullptr)
        slider->setValue (parameter.convertFrom0to1 (normalised), juce::dontSendNotification);

    if (box != nullptr)
    {
        // Rounds to the nearest item: with 3 items, 0.5 gives index 1 and 0.2 gives round(0.4) =
        // 0.
        const int index = juce::roundToInt (normalised * (float) (box->getNumItems() - 1));

        if (index != box->getSelectedItemIndex())
            box->setSelectedItemIndex (index, juce::dontSendNotification);
    }

    if (button != nullptr)
        button->setToggleState (normalised >= 0.5f, juce::dontSendNotification);
}

void ParameterControl::write (float normalised)
{
    // Reading the value back rather than keeping the argument matters when the parameter stores it
    // differently, for example snapped to its interval; poll then sees no difference and leaves
    // the control alone.
    if (parameter.getValue() != normalised)
        parameter.setValueNotifyingHost (normalised);

    shown = parameter.getValue();
}

//==============================================================================
// The slider wraps every change of its own (a drag, the wheel, a double-click, typed text) in
// drag start and end.
void ParameterControl::sliderDragStarted (juce::Slider*) { parameter.beginChangeGesture(); }
void ParameterControl::sliderDragEnded (juce::Slider*) { parameter.endChangeGesture(); }

void ParameterControl::sliderValueChanged (juce::Slider*)
{
    write (parameter.convertTo0to1 ((float) slider->getValue()));
}

void ParameterControl::comboBoxChanged (juce::ComboBox*)
{
    const int items = box->getNumItems();
    // Item i of n maps to i / (n - 1): item 2 of 5 gives 0.5; with one or no items the value is 0.
    const float normalised = items > 1 ? (float) box->getSelectedItemIndex() / (float) (items - 1) : 0.0f;

    // Picking the item already in force sends no gesture to the host.
    if (parameter.getValue() == normalised)
        return;

    // A pick has no drag, so it is wrapped in a gesture of its own around the write.
    parameter.beginChangeGesture();
    write (normalised);
    parameter.endChangeGesture();
}

void ParameterControl::buttonClicked (juce::Button*)
{
    const float normalised = button->getToggleState() ? 1.0f : 0.0f;

    if (parameter.getValue() == normalised)
        return;

    parameter.beginChangeGesture();
    write (normalised);
    parameter.endChangeGesture();
}
