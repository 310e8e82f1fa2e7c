/*
 * Builds one module's card: a power button, knobs, a template box, a band slider and a curve
 * editor, plus a mode button, colour knob and harmony box when the index is 0. Simple controls are
 * bound through ParameterControl objects that the timer polls, while the band slider, template
 * box, mode button and curve are handled by hand. Edits go out through writeParameter,
 * chooseTemplate and setCurvePoints. The timer pulls the processor's parameters, curve revision
 * and trigger counters back, so the panel follows changes made elsewhere. loadingCurve keeps a
 * curve pulled from the processor from being written straight back.
 */
#include "ModulePanel.h"

#include "OrboFonts.h"
#include "Palette.h"

#include "engine/Parameters.h"

#include <array>
#include <cmath>

namespace
{
// One complete host gesture around a single value, in the parameter's own units.
void writeParameter (juce::RangedAudioParameter& parameter, float value)
{
    parameter.beginChangeGesture();
    // setValueNotifyingHost takes a normalised value, so the parameter-unit value is converted
    // first; the begin/end pair around it makes each write one gesture for the host.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    parameter.endChangeGesture();
}

void setBoxColours (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::backgroundColourId, paletteSurface);
    box.setColour (juce::ComboBox::textColourId, paletteInk);
    box.setColour (juce::ComboBox::outlineColourId, paletteBorder);
    box.setColour (juce::ComboBox::arrowColourId, paletteLabel);
}

// Eight ticks a second drive polling, band and mode sync, the glow and curve following.
constexpr int panelTimerMs = 125;
} // namespace

juce::String formatHz (float hz)
{
    // 1500 Hz shows as "1.5k" and 440 Hz as "440"; 999.6 Hz rounds to "1000", since the kilohertz
    // branch is chosen before rounding.
    if (hz >= 1000.0f)
    {
        const float k = hz / 1000.0f;
        // Below 10 kHz one decimal always shows; above it the plain number text drops zeros.
        return (hz < 10000.0f ? juce::String (k, 1) : juce::String (k, 0)) + "k";
    }

    return juce::String (juce::roundToInt (hz));
}

//==============================================================================
ModulePanel::ModulePanel (OrboAudioProcessor& p, int index)
    : processor (p),
      moduleIndex (index),
      accent (index == 0 ? paletteRed : paletteGreen),
      title (index == 0 ? "REVERSE SWELL" : "VOLUME SHAPE"),
      paramPrefix (index == 0 ? "rs" : "vs"),
      powerButton (accent)
{
    const bool isReverseSwell = moduleIndex == 0;
    auto& apvts = processor.apvts;

    powerButton.setClickingTogglesState (true);

    curveEditor.setAccent (accent);
    // Only the volume-shape curve has unity gain at mid height.
    curveEditor.setShowUnityLine (moduleIndex == 1);
    addAndMakeVisible (curveEditor);

    // Opening the editor never changes the sound: it shows what plays and hands nothing back.
    curveEditor.setPoints (processor.getCurvePoints (curveModule()));
    // Recording the revision now stops the first tick from reloading the curve just shown.
    lastCurveRevision = processor.getCurveRevision (curveModule());
    // Wired after the first setPoints, so the initial load does not write the curve back.
    curveEditor.onChange = [this] { onCurveEdited(); };

    addAndMakeVisible (powerButton);
    enableParamId = paramPrefix + "Enable";
    bind (powerButton, enableParamId);

    makeKnob (lengthKnob, lengthLabel, "LENGTH", paramPrefix + "Length", " ms");

    if (isReverseSwell)
        makeKnob (amountKnob, amountLabel, "REVERB", paramPrefix + "Reverb", {});
    else
        makeKnob (amountKnob, amountLabel, "INTENSITY", paramPrefix + "Intensity", {});

    makeKnob (mixKnob, mixLabel, "MIX", paramPrefix + "Mix", {});

    if (isReverseSwell)
    {
        lengthKnob.setTooltip ("Duration of each reverse swell. Longer = grander build-up, shorter = tighter.");
        amountKnob.setTooltip ("Reverb amount baked into the swell. Higher = more ethereal/washy tail.");
        mixKnob.setTooltip ("Wet level of the reverse swell mixed into the output.");
        powerButton.setTooltip ("Enable / bypass the Reverse Swell module.");
        curveEditor.setTooltip ("Drawable swell envelope. Click to add points, drag to move, right-click to delete.");
    }
    else
    {
        lengthKnob.setTooltip ("Duration of each volume shape, applied after the onset.");
        amountKnob.setTooltip ("Effect intensity. 0 = no change, 1 = full shape applied.");
        mixKnob.setTooltip ("Wet/dry blend of the shaped signal against the original.");
        powerButton.setTooltip ("Enable / bypass the Volume Shape module.");
        curveEditor.setTooltip ("Drawable gain envelope. Mid line (0.5) = unity, below = duck, above = boost.");
    }

    templateBox.setTooltip ("Starting curve template. You can edit the curve afterward.");

    // The box shows the template parameter; a pick, the shown item too, applies the template.
    setBoxColours (templateBox);
    {
        // IDs start at 1 because a ComboBox treats ID 0 as "nothing selected".
        int itemId = 1;
        for (const auto& name : getTemplateNames())
            templateBox.addItem (name, itemId++);
    }
    // Null when the parameter is missing or not a choice; the box then starts on the first item
    // and followProcessor leaves it alone.
    templateParam = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (paramPrefix + "Preset"));
    // Building the panel must not apply a template, hence no notification.
    templateBox.setSelectedItemIndex (templateParam != nullptr ? templateParam->getIndex() : 0, juce::dontSendNotification);
    templateBox.onChosen = [this] (int chosen) { onTemplateChosen (chosen); };
    addAndMakeVisible (templateBox);

    bandSlider.setSliderStyle (juce::Slider::TwoValueHorizontal);
    bandSlider.setRange (20.0, 20000.0, 1.0);
    // Puts 1 kHz at the middle of the slider's travel.
    bandSlider.setSkewFactorFromMidPoint (1000.0);
    bandSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    bandSlider.setColour (juce::Slider::trackColourId, accent.withAlpha ((juce::uint8) 166));
    bandSlider.setColour (juce::Slider::backgroundColourId, paletteTrack);
    bandSlider.setPopupDisplayEnabled (true, true, this, 2000);
    bandSlider.setTooltip ("Multiband target - the band of the spectrum this module affects. "
                           "Narrow it (e.g. lows only) to act on just part of the signal. "
                           "Full range = whole signal.");

    loParam = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (paramPrefix + "LoHz"));
    hiParam = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (paramPrefix + "HiHz"));

    // The band parameters are bound by hand: two parameters drive one two-value slider.
    if (loParam != nullptr && hiParam != nullptr)
        bandSlider.setMinAndMaxValues (loParam->get(), hiParam->get(), juce::dontSendNotification);

    bandSlider.onValueChange = [this] { onBandChanged(); };
    addAndMakeVisible (bandSlider);

    targetLabel.setText ("TARGET", juce::dontSendNotification);
    targetLabel.setJustificationType (juce::Justification::centredLeft);
    targetLabel.setColour (juce::Label::textColourId, paletteLabel);
    addAndMakeVisible (targetLabel);

    bandReadout.setJustificationType (juce::Justification::centredRight);
    bandReadout.setColour (juce::Label::textColourId, paletteInk);
    addAndMakeVisible (bandReadout);
    // Filled once here; later it is refreshed by onBandChanged and by the timer when the
    // parameters move.
    updateBandReadout();

    if (isReverseSwell)
    {
        modeButton.setColour (juce::TextButton::buttonColourId, paletteSurface);
        modeButton.setColour (juce::TextButton::textColourOffId, accent);
        modeButton.setTooltip ("Swell engine. Reverb = reverse-reverb of the hit. Spectral = a "
                               "frozen-spectrum bloom from the hit's timbre. Click to switch.");
        modeParam = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter ("rsMode"));
        modeButton.onClick = [this] { onModeClicked(); };
        addAndMakeVisible (modeButton);
        updateModeButton();

        makeKnob (colorKnob, colorLabel, "COLOR", "rsColor", {});
        colorKnob.setTooltip ("Lowpass that opens as the swell rises into the hit, so it brightens "
                              "into the transient. 0 = off.");

        setBoxColours (harmonyBox);
        {
            int itemId = 1;
            for (const auto& name : ParamChoices::rsHarmony())
                harmonyBox.addItem (name, itemId++);
        }
        harmonyBox.setTooltip ("Spectral mode: each swell blooms into this chord, built from the "
                               "hit's own timbre. 'Played (MIDI)' follows the chord you hold on a "
                               "MIDI track routed to Orbo.");
        addAndMakeVisible (harmonyBox);
        // Bound like the knobs, so the timer keeps it in step with rsHarmony.
        bind (harmonyBox, "rsHarmony");

        harmonyLabel.setText ("HARMONY", juce::dontSendNotification);
        harmonyLabel.setJustificationType (juce::Justification::centredLeft);
        harmonyLabel.setColour (juce::Label::textColourId, paletteLabel);
        addAndMakeVisible (harmonyLabel);

        // Index 1 of rsMode is the spectral engine, the only mode that uses the harmony row.
        const bool spectral = modeParam != nullptr && modeParam->getIndex() == 1;
        harmonyBox.setVisible (spectral);
        harmonyLabel.setVisible (spectral);
        // Relays out so the harmony row is given or denied its space.
        resized();
    }

    // Started last, so the first tick sees every member set up.
    startTimer (panelTimerMs);
}

ModulePanel::~ModulePanel()
{
    // No tick may run against members that are being destroyed.
    stopTimer();
}

CurveModule ModulePanel::curveModule() const noexcept
{
    return moduleIndex == 0 ? CurveModule::reverseSwell : CurveModule::volumeShape;
}

//==============================================================================
std::vector<juce::String> ModulePanel::getTemplateNames() const
{
    const auto names = moduleIndex == 0 ? ParamChoices::rsPreset() : ParamChoices::vsPreset();
    return { names.begin(), names.end() };
}

CurvePoints ModulePanel::makeTemplatePoints (int index) const
{
    return curveTemplatePoints (curveModule(), index);
}

// A parameter missing from the tree leaves the control unbound: it moves without effect.
template <typename Control>
void ModulePanel::bind (Control& control, const juce::String& paramId)
{
    if (auto* parameter = processor.apvts.getParameter (paramId))
        controls.push_back (std::make_unique<ParameterControl> (*parameter, control));
}

void ModulePanel::makeKnob (juce::Slider& knob, juce::Label& caption, const juce::String& captionText,
                            const juce::String& paramId, const juce::String& suffix)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    knob.setPopupDisplayEnabled (true, true, nullptr, 2000);
    knob.setColour (juce::Slider::rotarySliderFillColourId, accent);
    knob.setTextValueSuffix (suffix);
    addAndMakeVisible (knob);

    caption.setText (captionText, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, paletteLabel);
    addAndMakeVisible (caption);

    bind (knob, paramId);
}

//==============================================================================
void ModulePanel::resized()
{
    // Carves a rectangle inset by 8: a 32 px header, a 28 px template row at the bottom, an
    // optional harmony row, the band row, an 84 px knob column on the right, and the curve editor
    // takes what is left.
    auto area = getLocalBounds().reduced (8);

    auto header = area.removeFromTop (32);
    powerButton.setBounds (header.removeFromRight (24).withSizeKeepingCentre (18, 18));

    auto row = area.removeFromBottom (28);
    row.removeFromTop (6);
    row = row.reduced (8, 0);

    if (moduleIndex == 0)
    {
        modeButton.setBounds (row.removeFromRight (96));
        row.removeFromRight (8);
        templateBox.setBounds (row);
    }
    else
    {
        templateBox.setBounds (row.removeFromLeft (180));
    }

    // Uses the same test as updateHarmonyVisibility, so the row is laid out exactly when it is
    // shown.
    if (moduleIndex == 0 && modeParam != nullptr && modeParam->getIndex() == 1)
    {
        auto h = area.removeFromBottom (24).reduced (8, 1);
        harmonyLabel.setBounds (h.removeFromLeft (64));
        harmonyBox.setBounds (h);
    }

    auto band = area.removeFromBottom (24).reduced (8, 2);
    targetLabel.setBounds (band.removeFromLeft (50));
    bandReadout.setBounds (band.removeFromRight (96));
    bandSlider.setBounds (band.reduced (4, 0));

    auto column = area.removeFromRight (84);
    column.removeFromTop (4);

    struct KnobCell { juce::Slider& knob; juce::Label& caption; };
    // Index 0 stacks four knobs; index 1 stacks three, since its colour knob is never set up.
    std::array<KnobCell, 4> rsKnobs { { { lengthKnob, lengthLabel }, { amountKnob, amountLabel },
                                        { colorKnob, colorLabel }, { mixKnob, mixLabel } } };
    std::array<KnobCell, 3> vsKnobs { { { lengthKnob, lengthLabel }, { amountKnob, amountLabel },
                                        { mixKnob, mixLabel } } };

    auto layOut = [&column] (auto& knobs)
    {
        // Integer division: a 300 px column gives four 75 px cells, and any remainder stays empty
        // at the bottom.
        const int share = column.getHeight() / (int) knobs.size();

        for (auto& cell : knobs)
        {
            auto c = column.removeFromTop (share).reduced (4);
            cell.caption.setBounds (c.removeFromBottom (14));
            cell.knob.setBounds (c);
        }
    };

    if (moduleIndex == 0)
        layOut (rsKnobs);
    else
        layOut (vsKnobs);

    area.removeFromRight (8);
    curveEditor.setBounds (area.reduced (4, 8));
}

void ModulePanel::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);

    if (r.getWidth() < 4.0f || r.getHeight() < 4.0f)
        return;

    // Off dims only the accent bar and the title; the card itself stays as it is.
    const float a = powerButton.getToggleState() ? 1.0f : 0.45f;

    g.setColour (palettePanel);
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (paletteBorder);
    g.drawRoundedRectangle (r, 8.0f, 1.0f);

    // The bar is 4 px high unless the card is shorter than that.
    const float barHeight = juce::jmin (r.getHeight(), 4.0f);
    g.setColour (accent.withMultipliedAlpha (a));
    g.fillRoundedRectangle ({ 13.0f, 1.0f, juce::jmax (r.getWidth() - 24.0f, 0.0f), barHeight }, 2.0f);

    const float titleBand = juce::jmin (r.getHeight() - barHeight, 32.0f);
    const auto titleArea = juce::Rectangle<float> (17.0f, 1.0f + barHeight + 4.0f,
                                                   juce::jmax (r.getWidth() - 32.0f - 28.0f, 0.0f),
                                                   juce::jmax (titleBand - 8.0f, 0.0f)).toNearestInt();

    g.setFont (OrboFonts::avenirNext ("Heavy", 17.0f).withExtraKerningFactor (0.18f));
    g.setColour (paletteInk.withMultipliedAlpha (a));
    g.drawText (title, titleArea, juce::Justification::centredLeft, true);
}

//==============================================================================
void ModulePanel::timerCallback()
{
    // Each bound control pulls its parameter's current value.
    for (auto& control : controls)
        control->poll();

    if (loParam != nullptr && hiParam != nullptr)
    {
        const float lo = loParam->get();
        const float hi = hiParam->get();

        // A half-hertz tolerance skips re-setting the slider for tiny float differences; jmin and
        // jmax keep the two thumbs in order even if lo exceeds hi.
        if (std::abs ((float) bandSlider.getMinValue() - lo) > 0.5f
            || std::abs ((float) bandSlider.getMaxValue() - hi) > 0.5f)
        {
            bandSlider.setMinAndMaxValues (juce::jmin (lo, hi), juce::jmax (lo, hi), juce::dontSendNotification);
            updateBandReadout();
        }
    }

    if (modeParam != nullptr)
    {
        const int idx = modeParam->getIndex();

        // Mode changes made elsewhere, such as by host automation, update the button text and the
        // harmony row here.
        if (idx != lastModeIndex)
        {
            lastModeIndex = idx;
            updateModeButton();
            updateHarmonyVisibility();
        }
    }

    // However many fires came since the last tick, they light the curve once.
    const int fires = (moduleIndex == 0 ? processor.rsTriggerCounter : processor.vsTriggerCounter).load();

    if (fires != lastTriggerCount)
    {
        lastTriggerCount = fires;
        curveEditor.lightGlow();
    }

    followProcessor();
}

void ModulePanel::followProcessor()
{
    // Keeps the box in step with the template parameter without firing onChosen.
    if (templateParam != nullptr && templateBox.getSelectedItemIndex() != templateParam->getIndex())
        templateBox.setSelectedItemIndex (templateParam->getIndex(), juce::dontSendNotification);

    // A point being dragged stays with the mouse; the release hands it over, and the next
    // tick shows what the module then plays.
    const int revision = processor.getCurveRevision (curveModule());

    // An unchanged revision means there is nothing new to show.
    if (revision == lastCurveRevision || curveEditor.dragIndex >= 0)
        return;

    lastCurveRevision = revision;
    auto points = processor.getCurvePoints (curveModule());

    // Identical points skip setPoints, avoiding a repaint and a notification.
    if (points != curveEditor.points)
    {
        // setPoints fires onChange; with loadingCurve true for the duration of the call,
        // onCurveEdited does not send the curve back.
        const juce::ScopedValueSetter<bool> loading (loadingCurve, true);
        curveEditor.setPoints (std::move (points));
    }
}

void ModulePanel::updateModeButton()
{
    const bool spectral = modeParam != nullptr && modeParam->getIndex() == 1;
    modeButton.setButtonText (spectral ? "SPECTRAL" : "REVERB");
}

void ModulePanel::updateHarmonyVisibility()
{
    if (moduleIndex != 0)
        return;

    const bool show = modeParam != nullptr && modeParam->getIndex() == 1;
    harmonyBox.setVisible (show);
    harmonyLabel.setVisible (show);
    resized();
}

void ModulePanel::updateBandReadout()
{
    bandReadout.setText (formatHz ((float) bandSlider.getMinValue()) + " - "
                             + formatHz ((float) bandSlider.getMaxValue()) + " Hz",
                         juce::dontSendNotification);
}

//==============================================================================
void ModulePanel::onModeClicked()
{
    if (modeParam != nullptr)
    {
        // Steps through the modes and wraps: with two choices, index 1 goes to 0. jmax keeps the
        // modulo from dividing by zero if there are no choices.
        const int next = (modeParam->getIndex() + 1) % juce::jmax (1, modeParam->choices.size());
        writeParameter (*modeParam, (float) next);
    }

    // Updated at once, not on the next tick, so the click shows immediately.
    updateModeButton();
    updateHarmonyVisibility();
}

void ModulePanel::onBandChanged()
{
    if (loParam != nullptr && hiParam != nullptr)
    {
        // Both edges go out on every change, the unmoved one included.
        writeParameter (*loParam, (float) bandSlider.getMinValue());
        writeParameter (*hiParam, (float) bandSlider.getMaxValue());
    }

    updateBandReadout();
}

void ModulePanel::onTemplateChosen (int index)
{
    processor.chooseTemplate (curveModule(), index);
    // Lets the box and, if the revision has moved, the curve catch up without waiting up to 125 ms
    // for the timer.
    followProcessor();
}

void ModulePanel::onCurveEdited()
{
    // loadingCurve is set only while followProcessor loads the processor's own curve, so only
    // edits made in the editor reach setCurvePoints.
    if (! loadingCurve)
        processor.setCurvePoints (curveModule(), curveEditor.points);
}
