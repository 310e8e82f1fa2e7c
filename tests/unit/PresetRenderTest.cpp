#include "ProcessorTestSupport.h"

#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <memory>

// A factory preset sounds the same whether or not an editor was opened and closed after it:
// the processor hands its curves to the modules, the editor only shows them.
namespace
{
constexpr int blockSize = 512;
constexpr int length = 72000 + 48000;

// Hits on channel 0, a quiet steady carrier on channel 1 that shows the gain applied to it.
juce::AudioBuffer<float> hitsAndCarrier()
{
    juce::AudioBuffer<float> input (2, length);
    input.clear();
    for (int hit : { 2103, 26000, 50000 })
        input.setSample (0, hit, 1.0f);
    juce::FloatVectorOperations::fill (input.getWritePointer (1), 0.001f, length);
    return input;
}

void runMessagesFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

juce::AudioBuffer<float> renderPreset (int index, bool withEditor)
{
    OrboAudioProcessor p;
    p.prepareToPlay (48000.0, blockSize);
    orbo_test::setValue (p, ParamIDs::probability, 1.0f);
    p.applyFactoryPreset (index);

    if (withEditor)
    {
        // Long enough for the panels' timers to tick.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        runMessagesFor (300);
    }

    auto buffer = hitsAndCarrier();
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, length - start));
        p.processBlock (block, midi);
    }

    return buffer;
}
} // namespace

TEST (PresetRender, EachPresetSoundsTheSameWithTheEditorNeverOpenedAndAfterItClosed)
{
    for (int i = 0; i < (int) getFactoryPresets().size(); ++i)
    {
        SCOPED_TRACE (getFactoryPresets()[(size_t) i].name);
        const auto never = renderPreset (i, false);
        const auto after = renderPreset (i, true);

        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < length; ++s)
                ASSERT_EQ (never.getSample (c, s), after.getSample (c, s)) << "channel " << c << " sample " << s;
    }
}
