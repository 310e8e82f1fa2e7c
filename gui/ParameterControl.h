#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// A slider, combo box or button bound to a parameter without listening to it. A host may set
// parameters on its audio thread, and a listener that reaches the message thread from there
// posts a message: the queue's lock, a heap call and a write to its wake-up socket. Instead the
// owner's timer calls poll(), which moves the control when the parameter's value differs from
// the one it last showed. The user's moves reach the host as JUCE's attachments send them: a
// drag as one gesture, a pick or a click as a gesture of its own.
class ParameterControl : private juce::Slider::Listener,
                         private juce::ComboBox::Listener,
                         private juce::Button::Listener
{
public:
    // Takes over the parameter's range, default (double-click) and value texts.
    ParameterControl (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    // Item index i is the parameter's i-th step.
    ParameterControl (juce::RangedAudioParameter& parameter, juce::ComboBox& box);
    // On from 0.5 up.
    ParameterControl (juce::RangedAudioParameter& parameter, juce::Button& button);
    ~ParameterControl() override;

    // Message thread: shows the parameter's value when it changed since it was last shown.
    void poll();

    juce::RangedAudioParameter& parameter;

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;

    void show (float normalised);
    void write (float normalised);

    juce::Slider* slider = nullptr;
    juce::ComboBox* box = nullptr;
    juce::Button* button = nullptr;
    float shown = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterControl)
};
