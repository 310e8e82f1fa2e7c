#pragma once

#include "ChoiceBox.h"
#include "LevelMeter.h"
#include "ModulePanel.h"
#include "OnsetVisualizer.h"
#include "Palette.h"
#include "ParameterControl.h"
#include "ProcessingWatch.h"
#include "engine/OrboAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

// The whole user interface, always laid out and painted at the design size; the editor
// window only scales it. Every control is bound to its parameter and follows it on the timer;
// the preset menu goes through the processor.
class OrboContent : public juce::Component,
                    public juce::Timer
{
public:
    explicit OrboContent (OrboAudioProcessor& processorToControl);
    ~OrboContent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // What the meters poll: the processor's levels while the host runs it, else 0.
    float inputLevelSource();
    float outputLevelSource();

    void onPresetChosen (int index);

    static constexpr int knobColumnCount = 11;
    static constexpr int timerIntervalMs = 33;
    static constexpr float flashDecayPerTick = 0.78f;

    OrboAudioProcessor& processor;
    ProcessingWatch processing { processor.blocksProcessed, timerIntervalMs };

    std::unique_ptr<ModulePanel> rsPanel;
    std::unique_ptr<ModulePanel> vsPanel;
    std::unique_ptr<OnsetVisualizer> visualizer;

    juce::Slider thresholdKnob, sensitivityKnob, minIntervalKnob, probabilityKnob,
                 mutationKnob, dynamicsKnob, kneeKnob;
    juce::Label thresholdCaption, sensitivityCaption, minIntervalCaption, probabilityCaption,
                mutationCaption, dynamicsCaption, kneeCaption;

    juce::Slider loHzKnob, hiHzKnob;
    juce::Label loHzCaption, hiHzCaption;

    juce::Slider gainKnob;
    juce::Label gainCaption;

    ChoiceBox presetBox;

    juce::TextButton bypassButton;

    juce::ComboBox latencyBox;
    juce::Label latencyLabel;

    // The bindings of the knobs, the bypass button and the latency box, polled by the timer;
    // declared after the controls, so they go first.
    std::vector<std::unique_ptr<ParameterControl>> controls;

    std::unique_ptr<LevelMeter> inMeter;
    std::unique_ptr<LevelMeter> outMeter;

    int lastOnsetCount = 0;
    float flash = 0.0f;

    // Each panel's power state as last drawn: its accent bar and title dim when it is off.
    std::array<bool, 2> panelPowerShown {};

private:
    // Where the flash dot is drawn.
    juce::Rectangle<float> flashDotArea() const;

    void makeKnob (juce::Slider& knob, juce::Label& caption, const juce::String& captionText,
                   const juce::String& paramId, const juce::String& suffix, juce::Colour fill);

    template <typename Control>
    void bind (Control& control, const juce::String& paramId);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrboContent)
};
