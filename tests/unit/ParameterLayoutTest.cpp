/*
 * Fixes how the processor's parameters look to the host: order, ID, name, type, range, step, skew,
 * default and default text for each. It then checks where skewed ranges put their midpoints, how
 * raw values snap and clamp, and how normalised values map to switch states and choice indices.
 * expectedLayout holds the table in host order and is built once as a function-local static; each
 * test makes its own processor and reads raw values through the value and param helpers.
 */
#include "ProcessorTestSupport.h"

#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orbo_test;

namespace
{
enum class Kind { floating, boolean, choice };

struct Expected
{
    const char* id;
    const char* name;
    Kind kind;
    // skew is the NormalisableRange exponent, 1 being linear; min, max, step and skew are zero and
    // unchecked for switches and choices.
    float min, max, step, skew;   // floats only
    float def;                    // raw units: dB, ms, Hz, 0..1, 0/1 or a choice index
    const char* defaultText;
    std::vector<const char*> choices;
};

// The host order.
const std::vector<Expected>& expectedLayout()
{
    const auto F = Kind::floating;
    const auto B = Kind::boolean;
    const auto C = Kind::choice;

    // 29 entries, one per parameter, in the order the host sees them.
    static const std::vector<Expected> layout {
        { "threshold",   "Threshold",      F, -60, 0, 0.1f, 1, -24, "-24.0", {} },
        { "sensitivity", "Sensitivity",    F, 0, 1, 0.001f, 1, 0.5f, "0.500", {} },
        { "minInterval", "Min Interval",   F, 1, 500, 0.1f, 0.4f, 100, "100.0", {} },
        { "knee",        "Knee",           F, 0, 1, 0.001f, 1, 0, "0.000", {} },
        { "loHz",        "Low Freq",       F, 20, 20000, 1, 0.25f, 20, "20", {} },
        { "hiHz",        "High Freq",      F, 20, 20000, 1, 0.25f, 20000, "20000", {} },
        { "probability", "Probability",    F, 0, 1, 0.001f, 1, 1, "1.000", {} },
        { "mutation",    "Mutation",       F, 0, 1, 0.001f, 1, 0, "0.000", {} },
        { "dynamics",    "Dynamics",       F, 0, 1, 0.001f, 1, 0, "0.000", {} },
        { "rsEnable",    "RS Enable",      B, 0, 0, 0, 0, 1, "On", {} },
        { "rsPreset",    "RS Shape",       C, 0, 0, 0, 0, 0, "Bloom",
          { "Bloom", "Sigh", "Ghost", "Spear", "Wave", "Pulse" } },
        { "rsMode",      "RS Mode",        C, 0, 0, 0, 0, 0, "Reverb", { "Reverb", "Spectral" } },
        { "rsLength",    "RS Length",      F, 100, 1400, 1, 0.4f, 500, "500", {} },
        { "rsReverb",    "RS Reverb",      F, 0, 1, 0.001f, 1, 0.4f, "0.400", {} },
        { "rsMix",       "RS Mix",         F, 0, 1, 0.001f, 1, 0.5f, "0.500", {} },
        { "rsColor",     "RS Color",       F, 0, 1, 0.001f, 1, 0, "0.000", {} },
        { "rsHarmony",   "RS Harmony",     C, 0, 0, 0, 0, 0, "Unison",
          { "Unison", "Octave", "Octave Down", "Fifth", "Power", "Major", "Minor",
            "Octave Stack", "Played (MIDI)" } },
        { "rsLoHz",      "RS Target Low",  F, 20, 20000, 1, 0.25f, 20, "20", {} },
        { "rsHiHz",      "RS Target High", F, 20, 20000, 1, 0.25f, 20000, "20000", {} },
        { "vsEnable",    "VS Enable",      B, 0, 0, 0, 0, 1, "On", {} },
        { "vsPreset",    "VS Shape",       C, 0, 0, 0, 0, 0, "Duck",
          { "Duck", "Pump", "Fade In", "Fade Out", "Sine", "Sawtooth", "Reverse Saw" } },
        { "vsLength",    "VS Length",      F, 50, 2000, 1, 0.4f, 200, "200", {} },
        { "vsIntensity", "VS Intensity",   F, 0, 1, 0.001f, 1, 1, "1.000", {} },
        { "vsMix",       "VS Mix",         F, 0, 1, 0.001f, 1, 1, "1.000", {} },
        { "vsLoHz",      "VS Target Low",  F, 20, 20000, 1, 0.25f, 20, "20", {} },
        { "vsHiHz",      "VS Target High", F, 20, 20000, 1, 0.25f, 20000, "20000", {} },
        { "outputGain",  "Output Gain",    F, -24, 24, 0.1f, 1, 0, "0.0", {} },
        { "bypass",      "Bypass",         B, 0, 0, 0, 0, 0, "Off", {} },
        { "latencyMode", "Latency",        C, 0, 0, 0, 0, 2, "High (1.5 s)",
          { "Low (250 ms)", "Medium (600 ms)", "High (1.5 s)" } },
    };

    return layout;
}
} // namespace

TEST (ParameterLayout, HostSeesAll29InOrderWithTheirDefinitions)
{
    OrboAudioProcessor p;
    const auto& params = p.getParameters();
    const auto& expected = expectedLayout();

    // Both size checks come first so that the loop can index expected and ParamIDs::all without
    // running past either end.
    ASSERT_EQ (params.size(), (int) expected.size());
    ASSERT_EQ (ParamIDs::count, (int) expected.size());

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& e = expected[(size_t) i];
        SCOPED_TRACE (testing::Message() << "#" << i + 1 << " " << e.id);

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), juce::String (e.id));
        // ParamIDs::all must list the IDs in the same order as the host.
        EXPECT_EQ (juce::String (ParamIDs::all[i]), juce::String (e.id));
        EXPECT_EQ (ranged->getName (100), juce::String (e.name));
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getLabel(), juce::String());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        // latencyMode is the only parameter the host must not automate.
        EXPECT_EQ (ranged->isAutomatable(), juce::String (e.id) != "latencyMode");
        EXPECT_EQ (ranged->getParameterIndex(), i);

        // The tree finds it by ID and reports the default in raw units.
        EXPECT_EQ (p.apvts.getParameter (e.id), ranged);
        EXPECT_FLOAT_EQ (value (p, e.id), e.def);
        // The default is checked both as the current raw value and through the range, so the two
        // cannot disagree.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), e.def);
        EXPECT_EQ (ranged->getCurrentValueAsText(), juce::String (e.defaultText));

        switch (e.kind)
        {
            case Kind::floating:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (ranged);
                ASSERT_NE (f, nullptr);
                const auto& range = f->getNormalisableRange();
                EXPECT_FLOAT_EQ (range.start, e.min);
                EXPECT_FLOAT_EQ (range.end, e.max);
                EXPECT_FLOAT_EQ (range.interval, e.step);
                EXPECT_FLOAT_EQ (range.skew, e.skew);
                // No parameter in the table uses a skew centred on the middle of its range.
                EXPECT_FALSE (range.symmetricSkew);
                break;
            }

            case Kind::boolean:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
                break;

            case Kind::choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (ranged);
                ASSERT_NE (c, nullptr);
                ASSERT_EQ (c->choices.size(), (int) e.choices.size());
                for (int k = 0; k < c->choices.size(); ++k)
                    EXPECT_EQ (c->choices[k], juce::String (e.choices[(size_t) k])) << "choice " << k;
                break;
            }
        }
    }
}

TEST (ParameterLayout, SkewedRangesPlaceTheMidpointWhereExpected)
{
    OrboAudioProcessor p;

    struct Case { const char* id; float position; float rawValue; float tolerance; };
    // At 0.5 the raw value is start + (end - start) * 0.5^(1 / skew): 0.25 gives 20 + 19980 *
    // 0.0625 = 1268.75, and 0.4 gives 0.5^2.5 = 0.1768, so minInterval is 1 + 499 * 0.1768 = 89.21
    // and rsLength is 100 + 1300 * 0.1768 = 329.81.
    const Case cases[] = {
        { "loHz", 0.5f, 1268.75f, 0.01f },   // 20 + 19980 * 0.5^4
        { "hiHz", 0.5f, 1268.75f, 0.01f },
        { "rsLoHz", 0.5f, 1268.75f, 0.01f },
        { "vsHiHz", 0.5f, 1268.75f, 0.01f },
        { "minInterval", 0.5f, 89.21f, 0.01f },
        { "rsLength", 0.5f, 329.81f, 0.01f },
        { "vsLength", 0.5f, 394.71f, 0.01f },
        { "threshold", 0.5f, -30.0f, 0.001f },
        { "outputGain", 0.25f, -12.0f, 0.001f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto& range = param (p, c.id).getNormalisableRange();
        EXPECT_NEAR (range.convertFrom0to1 (c.position), c.rawValue, c.tolerance);
        // The reverse mapping must come back to the same position.
        EXPECT_NEAR (range.convertTo0to1 (c.rawValue), c.position, 1.0e-4f);
    }

    // 1000 Hz sits at ((1000 - 20) / 19980)^0.25 = 0.4706, nearly halfway along loHz.
    EXPECT_NEAR (param (p, "loHz").convertTo0to1 (1000.0f), 0.4706f, 1.0e-4f);
}

TEST (ParameterLayout, ValuesSnapToTheStepGridAndClampToTheRange)
{
    struct Case { const char* id; float set; float expected; };
    // Values round to the nearest step, then clamp to the range: 1000.4 becomes 1000 and 1000.6
    // becomes 1001 on a 1 Hz step, and minInterval at 0 becomes its minimum of 1.
    const Case cases[] = {
        { "loHz", 1000.4f, 1000.0f },
        { "loHz", 1000.6f, 1001.0f },
        { "hiHz", 25000.0f, 20000.0f },
        { "rsLoHz", 5.0f, 20.0f },
        { "vsHiHz", 440.49f, 440.0f },
        { "threshold", -12.34f, -12.3f },
        { "threshold", -70.0f, -60.0f },
        { "threshold", 3.0f, 0.0f },
        { "outputGain", 5.56f, 5.6f },
        { "outputGain", 30.0f, 24.0f },
        { "outputGain", -30.0f, -24.0f },
        { "minInterval", 0.0f, 1.0f },
        { "minInterval", 123.44f, 123.4f },
        { "rsLength", 2000.0f, 1400.0f },
        { "vsLength", 49.0f, 50.0f },
        { "vsLength", 333.3f, 333.0f },
        { "sensitivity", 0.12345f, 0.123f },
        { "mutation", -1.0f, 0.0f },
        { "probability", 2.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.id << " set to " << c.set);
        OrboAudioProcessor p;
        setValue (p, c.id, c.set);
        // The tolerance is relative plus a small absolute term, so both 20000 and 0.123 are
        // compared fairly.
        EXPECT_NEAR (value (p, c.id), c.expected, std::abs (c.expected) * 1.0e-6f + 1.0e-6f);
    }
}

TEST (ParameterLayout, SwitchesReadZeroOrOneAndChoicesTheirIndex)
{
    OrboAudioProcessor p;

    struct Case { const char* id; float normalised; float raw; };
    // Switches read 1 from 0.5 upwards, so 0.3 gives off and 0.7 gives on. Choices round to the
    // nearest index: vsPreset at 0.5 of 0..6 gives 3, latencyMode at 0.5 of 0..2 gives 1, and
    // rsPreset at 1.0 gives the last of six, 5.
    const Case cases[] = {
        { "bypass", 1.0f, 1.0f },
        { "bypass", 0.3f, 0.0f },
        { "rsEnable", 0.0f, 0.0f },
        { "vsEnable", 0.7f, 1.0f },
        { "rsPreset", 1.0f, 5.0f },
        { "vsPreset", 0.5f, 3.0f },       // 7 choices: 0.5 of 0..6
        { "rsHarmony", 1.0f, 8.0f },
        { "rsMode", 1.0f, 1.0f },
        { "latencyMode", 0.0f, 0.0f },
        { "latencyMode", 0.5f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.id << " at " << c.normalised);
        param (p, c.id).setValueNotifyingHost (c.normalised);
        EXPECT_EQ (value (p, c.id), c.raw);
    }

    auto& vsPreset = dynamic_cast<juce::AudioParameterChoice&> (param (p, "vsPreset"));
    EXPECT_EQ (vsPreset.choices[2], juce::String ("Fade In"));
    EXPECT_EQ (vsPreset.choices[3], juce::String ("Fade Out"));
    // The vsPreset case above left it at index 3, so the current choice reads "Fade Out".
    EXPECT_EQ (vsPreset.getCurrentChoiceName(), juce::String ("Fade Out"));
}
