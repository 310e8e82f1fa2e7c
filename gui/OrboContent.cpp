/*
 * Builds the main view from the two module panels, the onset strip, a row of trigger knobs, the
 * preset, latency and bypass controls, and the in and out meters, binding each knob, box and
 * button to its parameter through a ParameterControl kept in controls. A single timer polls those
 * bindings, fades the onset flash dot, and repaints only the dot and any panel whose power switch
 * changed. The meter sources and the timer both ask the same ProcessingWatch, so when blocks stop
 * arriving the dot, the meters and the curve glows go out together. Layout and painting place
 * things at fixed pixel offsets from the edges.
 */
#include "OrboContent.h"

#include "OrboFonts.h"

#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"

#include <iterator>

namespace
{
// Shared font helper; kerning is extra letter spacing as a fraction of the font height.
juce::Font avenir (const char* style, float height, float kerning)
{
    return OrboFonts::avenirNext (style, height).withExtraKerningFactor (kerning);
}

// The wave mark left of the title: a fixed 40 x 34 px drawing from its top-left corner.
void drawLogo (juce::Graphics& g, juce::Point<float> origin)
{
    // Every design coordinate is shifted by origin, so the whole mark moves as one.
    const auto at = [origin] (float x, float y) { return origin + juce::Point<float> (x, y); };

    // Shapes are filled in order, each over the last, and the dots go on top; changing the order
    // changes what covers what.
    juce::Path body;
    body.startNewSubPath (at (0.0f, 34.0f));
    body.cubicTo (at (1.0f, 20.0f), at (7.0f, 8.0f), at (18.0f, 4.0f));
    body.cubicTo (at (26.0f, 1.0f), at (36.0f, 2.0f), at (40.0f, 11.0f));
    body.cubicTo (at (42.0f, 18.0f), at (35.0f, 24.0f), at (29.0f, 21.0f));
    body.cubicTo (at (25.0f, 19.0f), at (25.5f, 13.0f), at (30.5f, 12.5f));
    body.cubicTo (at (22.0f, 10.0f), at (17.0f, 18.0f), at (22.0f, 26.0f));
    body.cubicTo (at (26.0f, 32.0f), at (36.0f, 34.0f), at (0.0f, 34.0f));
    body.closeSubPath();
    g.setColour (juce::Colour (0xFF123D63));
    g.fillPath (body);

    juce::Path swell;
    swell.startNewSubPath (at (3.0f, 32.5f));
    swell.cubicTo (at (4.0f, 23.0f), at (9.0f, 15.0f), at (16.5f, 11.0f));
    swell.cubicTo (at (12.5f, 18.0f), at (12.5f, 26.0f), at (18.0f, 32.0f));
    swell.cubicTo (at (12.0f, 33.5f), at (7.0f, 33.5f), at (3.0f, 32.5f));
    swell.closeSubPath();
    g.setColour (juce::Colour (0xFF2C88BE));
    g.fillPath (swell);

    juce::Path sliver;
    sliver.startNewSubPath (at (23.5f, 15.0f));
    sliver.cubicTo (at (27.5f, 12.5f), at (33.5f, 14.5f), at (34.5f, 19.5f));
    sliver.cubicTo (at (31.0f, 16.5f), at (27.0f, 16.0f), at (23.5f, 15.0f));
    sliver.closeSubPath();
    g.setColour (juce::Colour (0xFF0A263E));
    g.fillPath (sliver);

    g.setColour (juce::Colour (0xFFF4EEE0));
    const auto dot = [&] (float cx, float cy, float diameter)
    {
        const auto c = at (cx, cy);
        g.fillEllipse (c.x - diameter * 0.5f, c.y - diameter * 0.5f, diameter, diameter);
    };

    for (float cx : { 19.0f, 23.2f, 27.4f, 31.6f, 35.8f })
        dot (cx, 2.4f, 4.4f);

    dot (38.6f, 5.2f, 2.56f);
    dot (38.8f, 8.6f, 2.56f);
    dot (2.2f, 29.5f, 2.56f);
    dot (5.2f, 32.4f, 2.56f);
}
} // namespace

//==============================================================================
OrboContent::OrboContent (OrboAudioProcessor& processorToControl)
    : processor (processorToControl)
{
    namespace P = ParamIDs;

    // The panels are created before anything reads them: panelPowerShown at the end of the
    // constructor reads their power buttons.
    rsPanel = std::make_unique<ModulePanel> (processor, 0);
    vsPanel = std::make_unique<ModulePanel> (processor, 1);
    addAndMakeVisible (*rsPanel);
    addAndMakeVisible (*vsPanel);

    visualizer = std::make_unique<OnsetVisualizer> (processor);
    addAndMakeVisible (*visualizer);

    // The fill colour groups the knobs: label colour for detection, amber for firing, ink for
    // gain.
    makeKnob (thresholdKnob, thresholdCaption, "THRESHOLD", P::threshold, " dB", paletteLabel);
    makeKnob (sensitivityKnob, sensitivityCaption, "SENSITIVITY", P::sensitivity, {}, paletteLabel);
    makeKnob (minIntervalKnob, minIntervalCaption, "MIN INT", P::minInterval, " ms", paletteLabel);
    makeKnob (kneeKnob, kneeCaption, "KNEE", P::knee, {}, paletteLabel);
    kneeKnob.setTooltip ("Soft-knee trigger. 0 = every detected hit fires at full strength. Higher makes the "
                         "effect ramp in with how hard each transient hits - glancing hits stay subtle, "
                         "strong hits go full.");

    makeKnob (loHzKnob, loHzCaption, "LOW HZ", P::loHz, " Hz", paletteLabel);
    makeKnob (hiHzKnob, hiHzCaption, "HIGH HZ", P::hiHz, " Hz", paletteLabel);
    makeKnob (probabilityKnob, probabilityCaption, "PROBABILITY", P::probability, {}, paletteAmber);
    makeKnob (mutationKnob, mutationCaption, "MUTATION", P::mutation, {}, paletteAmber);
    makeKnob (dynamicsKnob, dynamicsCaption, "DYNAMICS", P::dynamics, {}, paletteAmber);
    probabilityKnob.setTooltip ("Chance each detected onset actually fires (0-100%). Each module rolls independently.");
    mutationKnob.setTooltip ("Per-onset depth variation. 0 = exact same shape every time; higher = more "
                             "organic, drummer-like feel.");
    dynamicsKnob.setTooltip ("How much each hit's own loudness and brightness shape its swell + volume event. "
                             "0 = every hit identical; higher = louder hits swell bigger, brighter hits stay shorter.");

    makeKnob (gainKnob, gainCaption, "GAIN", P::outputGain, " dB", paletteInk);

    presetBox.setColour (juce::ComboBox::backgroundColourId, paletteSurface);
    // Ink on the surface, before and after a pick (contrast near 9:1).
    presetBox.setColour (juce::ComboBox::textColourId, paletteInk);
    presetBox.setColour (juce::ComboBox::outlineColourId, paletteBorder);
    presetBox.setColour (juce::ComboBox::arrowColourId, paletteLabel);
    presetBox.setColour (juce::PopupMenu::textColourId, juce::Colours::white);

    const auto& presets = getFactoryPresets();

    // Item IDs are index + 1, leaving 0 free for no selection.
    for (size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem (presets[i].name, (int) i + 1);

    presetBox.setTextWhenNothingSelected ("Preset");
    presetBox.onChosen = [this] (int index) { onPresetChosen (index); };
    addAndMakeVisible (presetBox);

    bypassButton.setButtonText ("BYPASS");
    bypassButton.setClickingTogglesState (true);
    bypassButton.setColour (juce::TextButton::buttonColourId, paletteSurface);
    bypassButton.setColour (juce::TextButton::buttonOnColourId, paletteRed);
    bypassButton.setColour (juce::TextButton::textColourOffId, paletteLabel);
    bypassButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    bypassButton.setTooltip ("Global bypass - passes audio through untouched (latency-compensated).");
    addAndMakeVisible (bypassButton);
    // bind adds nothing when the ID is unknown, leaving the control unbound and unpolled.
    bind (bypassButton, P::bypass);

    latencyLabel.setText ("LATENCY", juce::dontSendNotification);
    latencyLabel.setJustificationType (juce::Justification::centredLeft);
    latencyLabel.setColour (juce::Label::textColourId, paletteLabel);
    addAndMakeVisible (latencyLabel);

    // Item index = latencyMode choice index; the items exist before the binding so the box
    // shows the current choice from the start.
    latencyBox.addItem ("Low - 250 ms", 1);
    latencyBox.addItem ("Medium - 600 ms", 2);
    latencyBox.addItem ("High - 1.5 s", 3);
    latencyBox.setColour (juce::ComboBox::backgroundColourId, paletteSurface);
    latencyBox.setColour (juce::ComboBox::textColourId, paletteInk);
    latencyBox.setColour (juce::ComboBox::outlineColourId, paletteBorder);
    latencyBox.setColour (juce::ComboBox::arrowColourId, paletteLabel);
    latencyBox.setJustificationType (juce::Justification::centredLeft);
    latencyBox.setTooltip ("Look-ahead the swells use (= the plugin's latency). Lower = tighter response for "
                           "interactive / MIDI use, but a shorter maximum swell. High keeps the longest swells.");
    addAndMakeVisible (latencyBox);
    bind (latencyBox, P::latencyMode);

    // The meters read through a function instead of the atomics directly, so a stopped host reads
    // as 0.
    inMeter = std::make_unique<LevelMeter> ([this] { return inputLevelSource(); });
    outMeter = std::make_unique<LevelMeter> ([this] { return outputLevelSource(); });
    addAndMakeVisible (*inMeter);
    addAndMakeVisible (*outMeter);

    thresholdKnob.setTooltip ("Onset detection threshold. Peaks above this trigger swells and shapes.");
    sensitivityKnob.setTooltip ("Adaptive sensitivity. Higher values catch quieter onsets but risk false fires.");
    minIntervalKnob.setTooltip ("Refractory time. The detector ignores triggers for this long after each fire.");
    loHzKnob.setTooltip ("Low edge of the trigger band. Only transients with new energy above this fire Orbo.");
    hiHzKnob.setTooltip ("High edge of the trigger band. Set Low/High to e.g. 20-150 Hz to fire on kicks only.");
    gainKnob.setTooltip ("Master output trim, applied after both modules.");
    presetBox.setTooltip ("Factory presets - full plugin states curated per source type. Each preset sets "
                          "every parameter and both curves.");

    // A snapshot of the switches, so the first tick repaints only a panel whose switch moved after
    // construction.
    panelPowerShown = { rsPanel->powerButton.getToggleState(), vsPanel->powerButton.getToggleState() };

    setSize (designWidth, designHeight);
    // The timer starts last, because each tick walks controls and both panels.
    startTimer (timerIntervalMs);
}

OrboContent::~OrboContent()
{
    stopTimer();
}

template <typename Control>
void OrboContent::bind (Control& control, const juce::String& paramId)
{
    // getParameter gives null for an unknown ID, which is skipped.
    if (auto* parameter = processor.apvts.getParameter (paramId))
        controls.push_back (std::make_unique<ParameterControl> (*parameter, control));
}

void OrboContent::makeKnob (juce::Slider& knob, juce::Label& caption, const juce::String& captionText,
                            const juce::String& paramId, const juce::String& suffix, juce::Colour fill)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 18);
    knob.setColour (juce::Slider::rotarySliderFillColourId, fill);
    knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    knob.setColour (juce::Slider::textBoxTextColourId, paletteInk);
    knob.setTextValueSuffix (suffix);
    addAndMakeVisible (knob);

    caption.setText (captionText, juce::dontSendNotification);
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, paletteLabel);
    // false puts the caption above the knob, and the caption follows the knob when it is laid out.
    caption.attachToComponent (&knob, false);
    addAndMakeVisible (caption);

    bind (knob, paramId);
}

//==============================================================================
void OrboContent::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // Tiny bounds are skipped; offsets such as w - 286 would otherwise go negative.
    if (w < 100 || h < 100)
        return;

    presetBox.setBounds (w - 204, 21, 180, 26);
    bypassButton.setBounds (w - 286, 21, 74, 26);

    auto area = getLocalBounds().reduced (24);
    area.removeFromTop (36); // header strip, painted

    visualizer->setBounds (area.removeFromTop (64));
    area.removeFromTop (10);

    // Everything below the panel row is kept 220 px, and the row never gets less than 180; an area
    // 500 px tall gives a row of 280.
    auto row = area.removeFromTop (juce::jmax (area.getHeight() - 220, 180));
    // Left panel half the width minus 4, then an 8 px gap; a row 900 px wide splits 446 + 8 + 446.
    rsPanel->setBounds (row.removeFromLeft (row.getWidth() / 2 - 4));
    row.removeFromLeft (8);
    vsPanel->setBounds (row);

    // Row order differs from creation order: knee sits third.
    const int col = (w - 48) / knobColumnCount;
    juce::Slider* const knobRow[] = { &thresholdKnob, &sensitivityKnob, &kneeKnob, &minIntervalKnob,
                                      &loHzKnob, &hiHzKnob, &probabilityKnob, &mutationKnob, &dynamicsKnob };

    // Knob i starts at 30 + i * col and is 12 px narrower than its column, leaving a 12 px gap
    // between neighbours.
    for (int i = 0; i < (int) std::size (knobRow); ++i)
        knobRow[i]->setBounds (30 + i * col, h - 150, col - 12, 72);

    gainKnob.setBounds (w - 114, h - 76, 80, 70);

    // The meters start at w - 210, just right of the IN and OUT text that paint ends at w - 214.
    inMeter->setBounds (w - 210, h - 67, 80, 6);
    outMeter->setBounds (w - 210, h - 49, 80, 6);

    latencyLabel.setBounds (24, h - 70, 58, 24);
    latencyBox.setBounds (84, h - 70, 150, 24);
}

void OrboContent::timerCallback()
{
    // Bindings are polled first, on every tick, whether or not blocks arrive.
    for (auto& control : controls)
        control->poll();

    const int n = processor.onsetCounter.load();
    // The flash as last drawn, so the dot is repainted only when it changes.
    const float shownFlash = flash;

    if (! processing.blocksArriving())
    {
        // The host stopped: what was lit or moving goes out at once, and then nothing moves.
        lastOnsetCount = n;
        flash = 0.0f;
        inMeter->dropToZero();
        outMeter->dropToZero();
        rsPanel->curveEditor.putOutGlow();
        vsPanel->curveEditor.putOutGlow();
    }
    else if (n != lastOnsetCount)
    {
        lastOnsetCount = n;
        flash = 1.0f;
    }
    else
    {
        // Each tick scales the flash down, and below 0.01 it snaps to exactly 0 so the change test
        // stops repainting.
        flash *= flashDecayPerTick;

        if (flash < 0.01f)
            flash = 0.0f;
    }

    // Only what changed is drawn again; the children repaint their own changes. Where windows
    // are rendered in software, repainting the whole view on every tick costs a tenth of a
    // core or more.
    if (flash != shownFlash)
        repaint (flashDotArea().getSmallestIntegerContainer().expanded (1));

    // The panels don't repaint their bar and title when the power switch moves.
    ModulePanel* const panels[] = { rsPanel.get(), vsPanel.get() };

    for (size_t i = 0; i < panelPowerShown.size(); ++i)
    {
        const bool on = panels[i]->powerButton.getToggleState();

        if (on != panelPowerShown[i])
        {
            panelPowerShown[i] = on;
            panels[i]->repaint();
        }
    }
}

juce::Rectangle<float> OrboContent::flashDotArea() const
{
    // A 10 px dot 50 px from the right and 190 px up, just under the trigger line at h - 200;
    // paint and the timer share it, so they agree.
    return { (float) getWidth() - 50.0f, (float) getHeight() - 190.0f, 10.0f, 10.0f };
}

float OrboContent::inputLevelSource()
{
    // Reads 0 while stopped, so the meter falls instead of holding the last level.
    return processing.blocksArriving() ? processor.inputLevel.load() : 0.0f;
}

float OrboContent::outputLevelSource()
{
    return processing.blocksArriving() ? processor.outputLevel.load() : 0.0f;
}

void OrboContent::onPresetChosen (int index)
{
    // Also for the preset already shown: a pick applies it again over any knob moved since.
    if (index >= 0 && index < (int) getFactoryPresets().size())
        processor.applyFactoryPreset (index);
}

//==============================================================================
void OrboContent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.fillAll (paletteBackground);

    // Header: logo, title, maker line.
    const juce::Rectangle<float> header (24.0f, 8.0f, juce::jmax (w - 48.0f, 0.0f),
                                         juce::jmax (juce::jmin (h - 16.0f, 44.0f), 0.0f));
    const float hw = header.getWidth();
    const float hh = header.getHeight();

    const float logoWidth = juce::jmin (44.0f, hw);
    // The 40 x 34 mark is centred in a 44 px slot; with hh = 44 its top sits at 8 + 5 = 13.
    drawLogo (g, { 24.0f + (logoWidth - 40.0f) / 2.0f, 8.0f + (hh - 34.0f) / 2.0f });

    // On a narrow header the gap and the title width shrink; normally tw = hw - 54.
    const float gap = juce::jmin (10.0f, hw - logoWidth);
    const float tx = 24.0f + logoWidth + gap;
    const float tw = hw - logoWidth - gap;

    const auto titleFont = avenir ("Heavy", 32.0f, 0.18f);
    g.setFont (titleFont);

    const juce::String title ("ORBO");
    const juce::Colour letterColours[] = { paletteRed, paletteAmber, paletteGreen, paletteInk };
    float x = tx;

    // Letters are drawn one at a time to colour each; x moves by each letter's width, and each
    // letter is placed on a whole pixel.
    for (int k = 0; k < title.length(); ++k)
    {
        const auto letter = juce::String::charToString (title[k]);
        g.setColour (letterColours[k % 4]);
        g.drawText (letter, juce::Rectangle<float> ((float) juce::roundToInt (x), 8.0f, tw, hh),
                    juce::Justification::centredLeft, true);
        x += titleFont.getStringWidthFloat (letter);
    }

    g.setColour (juce::Colours::black);
    g.setFont (avenir ("Medium", 13.0f, 0.08f));
    // The right edge is tx + tw - 295 = w - 319, which keeps this text 33 px left of the bypass
    // button at w - 286.
    g.drawText (juce::String (juce::CharPointer_UTF8 ("Quillon Sound  \xc2\xb7  v1.25")),
                juce::Rectangle<float> (tx, 8.0f, juce::jmax (tw - 295.0f, 0.0f), hh),
                juce::Justification::centredRight, true);

    // Trigger area.
    g.setColour (paletteBorder);
    // A rule above the trigger area, inside the 220 px that the layout keeps below the panels.
    g.drawLine (24.0f, h - 200.0f, w - 24.0f, h - 200.0f, 1.0f);

    g.setColour (paletteMuted);
    g.setFont (avenir ("Heavy", 13.0f, 0.15f));
    g.drawText ("TRIGGER", juce::Rectangle<float> (24.0f, h - 192.0f, 120.0f, 18.0f),
                juce::Justification::topLeft, true);

    // Between HIGH HZ and PROBABILITY: detection knobs left, firing knobs right.
    const float separatorX = 24.0f + 6.0f * (float) ((getWidth() - 48) / knobColumnCount);
    g.setColour (paletteLabel);
    g.drawLine (separatorX, h - 166.0f, separatorX, h - 74.0f, 2.5f);

    // A flash of 0 shows the off colour and 1 full amber, with a blend in between.
    g.setColour (paletteFlashOff.interpolatedWith (paletteAmber, flash));
    g.fillEllipse (flashDotArea());

    g.setColour (paletteMuted);
    g.setFont (OrboFonts::avenirNext ("Medium", 11.0f));
    // Right-aligned labels ending 4 px before the meters, each centred near its meter's height.
    g.drawText ("IN", juce::Rectangle<float> (w - 242.0f, h - 73.0f, 28.0f, 14.0f),
                juce::Justification::centredRight, true);
    g.drawText ("OUT", juce::Rectangle<float> (w - 242.0f, h - 55.0f, 28.0f, 14.0f),
                juce::Justification::centredRight, true);
}
