#include "OrboAudioProcessorEditor.h"

namespace
{
// Heights for the width limits, at the design ratio.
int heightForWidth (int width)
{
    return juce::roundToInt ((double) width * designHeight / designWidth);
}

// Window-wide defaults for every value box and label without colours of its own. They go on
// before the content exists, so that no control is ever built without them.
OrboAudioProcessor& withWindowColours (OrboLookAndFeel& lookAndFeel, OrboAudioProcessor& p)
{
    lookAndFeel.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::Slider::textBoxTextColourId, paletteInk);
    lookAndFeel.setColour (juce::Label::textColourId, paletteLabel);
    return p;
}
} // namespace

OrboAudioProcessorEditor::OrboAudioProcessorEditor (OrboAudioProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      content (withWindowColours (editorLookAndFeel, processorToEdit)),
      tooltipWindow (this, tooltipDelayMs)
{
    setLookAndFeel (&editorLookAndFeel);
    addAndMakeVisible (content);

    setResizable (true, true);

    auto* limits = getConstrainer();
    limits->setFixedAspectRatio ((float) designWidth / (float) designHeight);
    limits->setSizeLimits (minWidth, heightForWidth (minWidth), maxWidth, heightForWidth (maxWidth));

    setSize (designWidth, designHeight);
}

OrboAudioProcessorEditor::~OrboAudioProcessorEditor()
{
    // No component may still point at the look-and-feel when it goes.
    setLookAndFeel (nullptr);
}

void OrboAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (paletteBackground);
}

void OrboAudioProcessorEditor::resized()
{
    // Never laid out again: the content keeps its design size and is scaled by the height.
    content.setBounds (0, 0, designWidth, designHeight);
    const float scale = (float) getHeight() / (float) designHeight;
    content.setTransform (juce::AffineTransform::scale (scale));
}
