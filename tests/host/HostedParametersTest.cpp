#include "HostedOrbo.h"

#include <gtest/gtest.h>

namespace
{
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
        EXPECT_EQ (p->getValue(), p->getDefaultValue());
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
    EXPECT_EQ (bypass->getParameterIndex(), 27);
}

TEST (HostedParameters, ChoicesAndSwitchesAreSteppedForTheHost)
{
    struct Case { const char* id; int steps; };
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

    ASSERT_GT (saved.getSize(), 0u);

    auto restored = HostedOrbo::load();
    ASSERT_NE (restored, nullptr) << HostedOrbo::loadError();
    restored->plugin().setStateInformation (saved.getData(), (int) saved.getSize());

    for (const auto& c : parameterCases)
        EXPECT_EQ (restored->text (c.id), c.otherText) << c.id;

    // The restored values reach the audio side too: the latency follows the restored mode.
    restored->prepare();
    EXPECT_TRUE (restored->waitForLatency (12000)) << "reported " << restored->plugin().getLatencySamples();
}
