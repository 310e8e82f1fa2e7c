#include "ProcessorTestSupport.h"

#include "engine/FactoryPresetState.h"
#include "engine/FactoryPresets.h"
#include "tools/DrumLoop.h"

#include <gtest/gtest.h>

// What a host can do from outside to bring about a factory preset (the render tool does it
// through the bundle): the menu's writes as text entries in the parameters' units, then a
// saved state carrying the preset's curves, handed back. It must leave what the editor's menu
// leaves: the same saved state, and the same sound.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::MemoryBlock fromOutside (int index)
{
    const auto& preset = getFactoryPresets()[(size_t) index];
    OrboAudioProcessor p;

    for (const auto& write : factoryPresetWrites (preset))
    {
        auto& parameter = orbo_test::param (p, write.parameterId);
        const auto normalised = parameter.isDiscrete()
            ? write.value / (float) (parameter.getNumSteps() - 1)
            : parameter.getValueForText (juce::String (write.value, 6));
        parameter.setValueNotifyingHost (normalised);
    }

    const auto saved = orbo_test::save (p);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());

    if (xml == nullptr)
        return {};

    putFactoryPresetCurves (*xml, preset);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);
    return edited;
}

juce::AudioBuffer<float> render (OrboAudioProcessor& p)
{
    auto buffer = drumloop::synthesise (2, rate, 3, 120.0);
    buffer.applyGain (0.5f);
    p.prepareToPlay (rate, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start,
                                        juce::jmin (blockSize, buffer.getNumSamples() - start));
        p.processBlock (block, midi);
    }

    return buffer;
}
} // namespace

TEST (FactoryPresetState, FromOutsideLeavesWhatTheMenuLeaves)
{
    for (int index = 0; index < (int) getFactoryPresets().size(); ++index)
    {
        SCOPED_TRACE (getFactoryPresets()[(size_t) index].name);

        OrboAudioProcessor menu;
        menu.applyFactoryPreset (index);

        OrboAudioProcessor outside;
        const auto state = fromOutside (index);
        ASSERT_FALSE (state.isEmpty());
        orbo_test::restore (outside, state);

        const auto menuState = orbo_test::save (menu);
        const auto outsideState = orbo_test::save (outside);
        const auto text = [] (const juce::MemoryBlock& b) { return juce::String (b.toBase64Encoding()); };
        const auto xml = [] (const juce::MemoryBlock& b)
        {
            const auto parsed = juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
            return parsed != nullptr ? parsed->toString() : juce::String ("(unreadable)");
        };
        EXPECT_EQ (text (outsideState), text (menuState)) << xml (outsideState) << "\n" << xml (menuState);

        // Each curve plays as the preset draws it, not as its template.
        const auto played = render (outside);
        const auto expected = render (menu);
        ASSERT_EQ (played.getNumSamples(), expected.getNumSamples());

        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < played.getNumSamples(); ++s)
                ASSERT_EQ (played.getSample (c, s), expected.getSample (c, s)) << "channel " << c << " sample " << s;
    }
}
