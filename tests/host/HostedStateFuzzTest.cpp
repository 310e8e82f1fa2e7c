#include "HostedOrbo.h"
#include "support/Deadline.h"
#include "support/StateMutations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
// JUCE's VST3 hosting keeps a plug-in's state as XML with the component state in base64; the
// component state is Orbo's own block followed by the wrapper's private data.
struct ComponentState
{
    juce::MemoryBlock ours;
    juce::MemoryBlock wrapperData;
};

ComponentState split (const juce::MemoryBlock& hostState)
{
    ComponentState state;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return state;

    juce::MemoryBlock component;
    component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());

    const auto* bytes = static_cast<const char*> (component.getData());
    const auto ourSize = juce::jmin ((size_t) component.getSize(), (size_t) 9 + juce::ByteOrder::littleEndianInt (bytes + 4));
    state.ours = juce::MemoryBlock (bytes, ourSize);
    state.wrapperData = juce::MemoryBlock (bytes + ourSize, component.getSize() - ourSize);
    return state;
}

// What a host hands back when it opens a project holding this block.
juce::MemoryBlock hostStateFor (const juce::MemoryBlock& ours, const juce::MemoryBlock& wrapperData)
{
    juce::MemoryBlock component (ours);
    component.append (wrapperData.getData(), wrapperData.getSize());

    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

ComponentState stateOf (HostedOrbo& orbo)
{
    juce::MemoryBlock block;
    orbo.plugin().getStateInformation (block);
    return split (block);
}

testing::AssertionResult finite (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (c, i)))
                return testing::AssertionFailure() << "sample " << i << " of channel " << c << " is " << audio.getSample (c, i);

    return testing::AssertionSuccess();
}
} // namespace

// A share of the randomised blocks, through the VST3 interfaces as a host restores a project:
// nothing crashes, the host reads every parameter inside 0..1, the output stays finite, and a
// block that is certainly damaged leaves the plug-in's state as it was.
TEST (HostedStateFuzz, DamagedBlocksThroughTheBundle)
{
    auto orbo = HostedOrbo::load();
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    orbo->prepare();

    orbo->setText ("threshold", "-30.0");
    orbo->setText ("rsMode", "Spectral");
    orbo->setText ("vsEnable", "Off");
    orbo->setText ("outputGain", "-3.0");

    const auto baseline = stateOf (*orbo);
    ASSERT_GT (baseline.ours.getSize(), 9u);
    ASSERT_GT (baseline.wrapperData.getSize(), 0u);

    auto mutants = state_mutations::mutate (baseline.ours, 320, 777);
    for (auto& m : state_mutations::hostileBlocks())
        mutants.push_back (std::move (m));

    const auto input = impulses (2, 2048, { 100, 1500 });
    int malformed = 0;

    for (size_t k = 0; k < mutants.size(); ++k)
    {
        const auto& m = mutants[k];
        SCOPED_TRACE ("mutant " + juce::String ((int) k) + ": " + m.what);

        const auto block = hostStateFor (m.block, baseline.wrapperData);
        orbo->plugin().setStateInformation (block.getData(), (int) block.getSize());

        for (auto* p : orbo->plugin().getParameters())
        {
            const float v = p->getValue();
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << p->getName (64) << " reads " << v;
        }

        const auto after = stateOf (*orbo);
        const auto text = state_mutations::textOf (after.ours);
        ASSERT_FALSE (text.contains ("nan") || text.contains ("inf")) << text;

        if (m.malformed)
        {
            ++malformed;
            ASSERT_EQ (after.ours, baseline.ours);
        }

        if (k % 8 == 0)
        {
            ASSERT_TRUE (finite (orbo->process (input)));
        }

        if (after.ours != baseline.ours)
        {
            const auto back = hostStateFor (baseline.ours, baseline.wrapperData);
            orbo->plugin().setStateInformation (back.getData(), (int) back.getSize());
        }
    }

    EXPECT_GT (malformed, 50);
}

// A host that sets a switch between its steps used to leave that raw value in the plug-in,
// so restoring a project saved with the switch on looked like no change and kept it.
TEST (HostedStateFuzz, SwitchSetBetweenStepsIsRestoredOn)
{
    auto orbo = HostedOrbo::load();
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    orbo->prepare();

    juce::MemoryBlock savedOn;
    orbo->plugin().getStateInformation (savedOn);

    auto* enable = orbo->parameter ("rsEnable");
    ASSERT_NE (enable, nullptr);
    ASSERT_EQ (enable->getValue(), 1.0f);

    enable->setValue (0.67f);
    orbo->process (impulses (2, 1024, {}));

    orbo->plugin().setStateInformation (savedOn.getData(), (int) savedOn.getSize());
    EXPECT_EQ (enable->getValue(), 1.0f);
}

// The block that held JUCE's reader in an endless loop, in a project a host opens: the
// restore returns at once and the state stays as it was. JUCE's hosting takes the message
// thread's lock for a restore, so it runs here, watched, rather than on a worker.
TEST (HostedStateFuzz, InstructionBeforeTextIsRefusedAtOnce)
{
    auto orbo = HostedOrbo::load();
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    orbo->prepare();
    orbo->setText ("threshold", "-30.0");

    const auto baseline = stateOf (*orbo);
    const auto block = hostStateFor (state_mutations::frame ("<OrboState><?x?>y</OrboState>"), baseline.wrapperData);
    std::vector<double> microseconds;

    {
        const deadline::Watchdog watchdog ("setStateInformation of the instruction-before-text block", std::chrono::seconds (20));

        for (int i = 0; i < 21; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            orbo->plugin().setStateInformation (block.getData(), (int) block.getSize());
            microseconds.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
        }
    }

    EXPECT_EQ (stateOf (*orbo).ours, baseline.ours);
    std::sort (microseconds.begin(), microseconds.end());
    RecordProperty ("restoreMicrosecondsMedian", juce::String (microseconds[microseconds.size() / 2], 1).toStdString());
    RecordProperty ("restoreMicrosecondsSlowest", juce::String (microseconds.back(), 1).toStdString());
}
