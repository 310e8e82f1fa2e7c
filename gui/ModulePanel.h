#pragma once

#include "ChoiceBox.h"
#include "CurveEditor.h"
#include "ParameterControl.h"
#include "PowerButton.h"

#include "engine/CurvePoints.h"
#include "engine/OrboAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// Short band-edge text: "20", "999", "2.5k", "12.345k".
juce::String formatHz (float hz);

// The control surface of one effect module: 0 = Reverse Swell, 1 = Volume Shape. Keeps its
// controls in step with the parameters, shows the curve the module plays and hands every
// drawn curve to the processor.
class ModulePanel : public juce::Component,
                    public juce::Timer
{
public:
    ModulePanel (OrboAudioProcessor& processor, int moduleIndex);
    ~ModulePanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    std::vector<juce::String> getTemplateNames() const;
    CurvePoints makeTemplatePoints (int index) const;

    void makeKnob (juce::Slider& knob, juce::Label& caption, const juce::String& captionText,
                   const juce::String& paramId, const juce::String& suffix);

    void updateModeButton();
    void updateHarmonyVisibility();
    void updateBandReadout();

    // Box text and drawn curve to what the module now plays.
    void followProcessor();

    void onModeClicked();
    void onBandChanged();
    void onTemplateChosen (int index);
    void onCurveEdited();

    OrboAudioProcessor& processor;
    int moduleIndex;
    juce::Colour accent;
    juce::String title;
    juce::String paramPrefix;

    CurveEditor curveEditor;
    PowerButton powerButton;

    juce::Slider lengthKnob, amountKnob, mixKnob;
    juce::Label lengthLabel, amountLabel, mixLabel;

    ChoiceBox templateBox;
    juce::AudioParameterChoice* templateParam = nullptr;
    juce::Slider bandSlider;
    juce::Label targetLabel;
    juce::Label bandReadout;

    // Reverse Swell only; left idle and hidden in the Volume Shape panel.
    juce::TextButton modeButton;
    juce::AudioParameterChoice* modeParam = nullptr;
    int lastModeIndex = -1;

    juce::Slider colorKnob;
    juce::Label colorLabel;

    juce::ComboBox harmonyBox;
    juce::Label harmonyLabel;

    juce::AudioParameterFloat* loParam = nullptr;
    juce::AudioParameterFloat* hiParam = nullptr;

    juce::String enableParamId;

    // The bindings of the knobs, the power button and the harmony box, polled by the timer;
    // declared after the controls, so they go first.
    std::vector<std::unique_ptr<ParameterControl>> controls;

    int lastTriggerCount = 0;
    int lastCurveRevision = -1;

private:
    CurveModule curveModule() const noexcept;

    template <typename Control>
    void bind (Control& control, const juce::String& paramId);

    // Set while the panel loads the processor's points, so the load is not handed back.
    bool loadingCurve = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModulePanel)
};
