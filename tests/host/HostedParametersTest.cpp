/*
 * Checks the plug-in's parameters as a VST3 host sees them. The tests cover the layout, names and
 * texts against a table, the bypass parameter, step counts, a save and restore across instances,
 * and NaN values fed straight into the component's process(). parameterCases is shared by these
 * tests and is in host order, so an entry's index is the parameter's index. The NaN test goes
 * around JUCE's hosting: it takes IAudioProcessor and IComponent from HostedOrbo, sends the
 * changes through HostParameterChanges, and reads the plug-in's XML back out of the raw component
 * stream.
 */
#include "HostParameterChanges.h"
#include "HostedOrbo.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// id is the string ID that vst3ParameterId hashes. name and defaultText must equal what
// getName(128) and getText(…, 128) return.
struct ParameterCase
{
    const char* id;
    const char* name;
    const char* defaultText;
    const char* otherText;   // a value other than the default, as the host shows it
};

// Host order. Floats show as many decimals as their step has.
const ParameterCase parameterCases[] = {
    { "threshold",   "Threshold",      "-24.0",        "-31.5" },
    { "sensitivity", "Sensitivity",    "0.500",        "0.123" },
    { "minInterval", "Min Interval",   "100.0",        "37.5" },
    { "knee",        "Knee",           "0.000",        "0.250" },
    { "loHz",        "Low Freq",       "20",           "150" },
    { "hiHz",        "High Freq",      "20000",        "8000" },
    { "probability", "Probability",    "1.000",        "0.300" },
    { "mutation",    "Mutation",       "0.000",        "0.200" },
    { "dynamics",    "Dynamics",       "0.000",        "0.600" },
    { "rsEnable",    "RS Enable",      "On",           "Off" },
    { "rsPreset",    "RS Shape",       "Bloom",        "Spear" },
    { "rsMode",      "RS Mode",        "Reverb",       "Spectral" },
    { "rsLength",    "RS Length",      "500",          "1200" },
    { "rsReverb",    "RS Reverb",      "0.400",        "0.700" },
    { "rsMix",       "RS Mix",         "0.500",        "0.950" },
    { "rsColor",     "RS Color",       "0.000",        "0.400" },
    { "rsHarmony",   "RS Harmony",     "Unison",       "Played (MIDI)" },
    { "rsLoHz",      "RS Target Low",  "20",           "200" },
    { "rsHiHz",      "RS Target High", "20000",        "5000" },
    { "vsEnable",    "VS Enable",      "On",           "Off" },
    { "vsPreset",    "VS Shape",       "Duck",         "Fade Out" },
    { "vsLength",    "VS Length",      "200",          "900" },
    { "vsIntensity", "VS Intensity",   "1.000",        "0.900" },
    { "vsMix",       "VS Mix",         "1.000",        "0.700" },
    { "vsLoHz",      "VS Target Low",  "20",           "300" },
    { "vsHiHz",      "VS Target High", "20000",        "6000" },
    { "outputGain",  "Output Gain",    "0.0",          "-3.5" },
    { "bypass",      "Bypass",         "Off",          "On" },
    { "latencyMode", "Latency",        "High (1.5 s)", "Low (250 ms)" },
};
} // namespace

TEST (HostedParameters, HostSeesTheLayoutInOrderWithDefaults)
{
    auto orbo = HostedOrbo::load();
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();

    // No program list and no emulated MIDI controller parameters beside the 29.
    const auto& params = orbo->plugin().getParameters();
    // The table has 29 entries, so any extra parameter exposed to the host fails here before the
    // entries are compared.
    ASSERT_EQ (params.size(), (int) std::size (parameterCases));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& expected = parameterCases[i];
        SCOPED_TRACE (expected.id);
        auto* p = params[i];

        // The ID is what a host's project and automation keep.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), vst3ParameterId (expected.id));

        EXPECT_EQ (p->getName (128), expected.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_EQ (p->getText (p->getValue(), 128), expected.defaultText);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 128), expected.defaultText);
        // Compared exactly: a freshly loaded instance must sit on the default value itself, not
        // merely on a value with the same text.
        EXPECT_EQ (p->getValue(), p->getDefaultValue());
        // latencyMode is the only entry that must not be automatable.
        EXPECT_EQ (p->isAutomatable(), juce::String (expected.id) != "latencyMode");
    }
}

TEST (HostedParameters, BypassIsTheHostsBypass)
{
    auto orbo = HostedOrbo::load();
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();

    auto* bypass = orbo->plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass, orbo->parameter ("bypass"));
    // 27 is bypass's zero-based position in parameterCases, so the host's bypass parameter keeps
    // its place in the table order.
    EXPECT_EQ (bypass->getParameterIndex(), 27);
}

TEST (HostedParameters, ChoicesAndSwitchesAreSteppedForTheHost)
{
    struct Case { const char* id; int steps; };
    // A step count of 0 marks a continuous parameter: for those only isDiscrete() is checked, and
    // it must be false.
    const Case cases[] = { { "rsEnable", 2 }, { "rsPreset", 6 }, { "rsMode", 2 }, { "rsHarmony", 9 },
                           { "vsEnable", 2 }, { "vsPreset", 7 }, { "bypass", 2 }, { "latencyMode", 3 },
                           { "threshold", 0 }, { "loHz", 0 }, { "outputGain", 0 } };

    auto orbo = HostedOrbo::load();
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = orbo->parameter (c.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->isDiscrete(), c.steps > 0);

        if (c.steps > 0)
        {
            EXPECT_EQ (p->getNumSteps(), c.steps);
        }
    }
}

// Each parameter is set to its other text and read back, then the state is saved. The source
// instance is destroyed at the end of the block, before the fresh one is loaded.
TEST (HostedParameters, SavedStateRestoresEveryValueInAFreshInstance)
{
    juce::MemoryBlock saved;

    {
        auto source = HostedOrbo::load();
        ASSERT_NE (source, nullptr) << HostedOrbo::loadError();

        for (const auto& c : parameterCases)
        {
            source->setText (c.id, c.otherText);
            ASSERT_EQ (source->text (c.id), c.otherText) << c.id;
        }

        source->plugin().getStateInformation (saved);
    }

    // 0u matches the unsigned size type that getSize() returns.
    ASSERT_GT (saved.getSize(), 0u);

    auto restored = HostedOrbo::load();
    ASSERT_NE (restored, nullptr) << HostedOrbo::loadError();
    restored->plugin().setStateInformation (saved.getData(), (int) saved.getSize());

    for (const auto& c : parameterCases)
        EXPECT_EQ (restored->text (c.id), c.otherText) << c.id;

    // The restored values reach the audio side too: the latency follows the restored mode.
    restored->prepare();
    // latencyMode's other text is Low (250 ms): 0.25 s × 48000 Hz, the default rate of load(),
    // gives 12000 samples.
    EXPECT_TRUE (restored->waitForLatency (12000)) << "reported " << restored->plugin().getLatencySamples();
}

namespace
{
// One block of silence through the plug-in's own process(), carrying the given changes.
void processSilence (Steinberg::Vst::IAudioProcessor& processor, Steinberg::Vst::IParameterChanges& changes, int blockSize)
{
    // Two zeroed channels of blockSize floats. Input and output buses share the same pointers, so
    // the plug-in processes in place.
    std::vector<float> channels[2] { std::vector<float> ((size_t) blockSize), std::vector<float> ((size_t) blockSize) };
    std::array<float*, 2> pointers { channels[0].data(), channels[1].data() };

    Steinberg::Vst::AudioBusBuffers inputBus {}, outputBus {};
    inputBus.numChannels = outputBus.numChannels = 2;
    inputBus.channelBuffers32 = outputBus.channelBuffers32 = pointers.data();

    // Zero-initialised, so the block carries no process context, no events and no output changes,
    // only the given input changes.
    Steinberg::Vst::ProcessData data {};
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    data.inputParameterChanges = &changes;
    // EXPECT rather than ASSERT: a result other than kResultOk is recorded, and the caller carries
    // on to read the state.
    EXPECT_EQ (processor.process (data), Steinberg::kResultOk);
}

Steinberg::Vst::IComponent* componentOf (HostedOrbo& orbo)
{
    // The component is reached from the processor interface. A failure at either step gives null.
    auto* processor = orbo.vst3Processor();
    Steinberg::Vst::IComponent* component = nullptr;

    if (processor == nullptr
        || processor->queryInterface (Steinberg::Vst::IComponent::iid, (void**) &component) != Steinberg::kResultOk)
        return nullptr;

    // The instance holds the component for its whole life.
    component->release();
    return component;
}

// The plug-in's own block in a component stream: it starts at the block's magic number.
juce::String pluginXmlText (Steinberg::MemoryStream& stream)
{
    const juce::MemoryBlock bytes (stream.getData(), (size_t) stream.getSize());
    const char magic[] = { 'V', 'C', '2', '!' };

    // Tries every byte offset for the magic. The first match whose data parses as XML wins, and a
    // match that does not parse lets the search go on. With no match the result is empty, which
    // parseXML below rejects.
    for (size_t at = 0; at + 8 < bytes.getSize(); ++at)
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + at, magic, 4) == 0)
            if (auto xml = juce::AudioProcessor::getXmlFromBinary (static_cast<const char*> (bytes.getData()) + at,
                                                                    (int) (bytes.getSize() - at)))
                return xml->toString();

    return {};
}
} // namespace

// A host that glitches and hands NaN for every parameter with a block: the component state it
// then saves holds a number for each, and an instance restored from it saves the same again.
TEST (HostedParameters, NaNFromTheHostSavesAsNumbersThatRestoreAlike)
{
    auto orbo = HostedOrbo::load();
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    // A stereo layout and prepare() come first, since processSilence builds two-channel buses of
    // blockSize samples.
    ASSERT_TRUE (orbo->setChannels (2));
    orbo->prepare();

    auto* processor = orbo->vst3Processor();
    auto* component = componentOf (*orbo);
    ASSERT_NE (processor, nullptr);
    ASSERT_NE (component, nullptr);

    HostParameterChanges changes;
    for (const auto& c : parameterCases)
    {
        // One queue per table entry, each keyed by its numeric VST3 ID and carrying a quiet NaN.
        changes.queues.emplace_back();
        changes.queues.back().id = (Steinberg::Vst::ParamID) vst3ParameterId (c.id).getLargeIntValue();
        changes.queues.back().value = std::numeric_limits<double>::quiet_NaN();
    }
    // The count is set from the queues once they are all filled.
    changes.count = (Steinberg::int32) changes.queues.size();
    processSilence (*processor, changes, orbo->blockSize());

    Steinberg::MemoryStream saved;
    ASSERT_EQ (component->getState (&saved), Steinberg::kResultOk);
    const auto text = pluginXmlText (saved);
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr) << "no plug-in block in the component state";

    const auto* params = xml->getChildByName ("OrboState");
    ASSERT_NE (params, nullptr);
    // One saved element per parameter, even though every value sent was NaN.
    ASSERT_EQ (params->getNumChildElements(), (int) std::size (parameterCases));

    for (const auto* e : params->getChildIterator())
    {
        const auto value = e->getStringAttribute ("value");
        // Only digits, sign, point and exponent are allowed, so a saved "nan" or "inf" fails.
        EXPECT_TRUE (value.isNotEmpty() && value.containsOnly ("-.0123456789e"))
            << e->getStringAttribute ("id") << " saved as '" << value << "'";
    }

    auto reopened = HostedOrbo::load();
    ASSERT_NE (reopened, nullptr) << HostedOrbo::loadError();
    auto* reopenedComponent = componentOf (*reopened);
    ASSERT_NE (reopenedComponent, nullptr);

    // getState left the stream's position at its end; seeking back to 0 lets setState read the
    // state from the start.
    saved.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ (reopenedComponent->setState (&saved), Steinberg::kResultOk);

    Steinberg::MemoryStream savedAgain;
    ASSERT_EQ (reopenedComponent->getState (&savedAgain), Steinberg::kResultOk);
    // The second save must give exactly the same XML text as the first.
    EXPECT_EQ (pluginXmlText (savedAgain), text);

    for (const auto& c : parameterCases)
    {
        const float v = reopened->parameter (c.id)->getValue();
        // A NaN fails both comparisons, so every restored normalised value must be a real number
        // within [0, 1].
        EXPECT_TRUE (v >= 0.0f && v <= 1.0f) << c.id << " " << v;
    }
}
