/*
 * Checks the factory preset list and what applying a preset does to a processor. `expectedPresets`
 * mirrors every record field by field, and `expectedValues` turns a record into the reading each
 * written parameter should show, in raw units. That includes fixed band, knee, mode, colour and
 * harmony values that no record carries. Most tests first `scramble` the processor, so any
 * matching value must have been written by the apply, and attach a `HostLog` to record each begin,
 * set and end gesture. `Snapshot` captures every parameter, both curves and the curve version, so
 * a refused apply can be shown to leave all of them untouched.
 */
#include "ProcessorTestSupport.h"

#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using namespace orbo_test;

namespace
{
// The apply writes these, in this order, each as one gesture.
const char* const writeOrder[] = {
    "threshold", "sensitivity", "minInterval", "loHz", "hiHz", "dynamics",
    "rsLoHz", "rsHiHz", "vsLoHz", "vsHiHz", "knee", "rsMode", "rsColor", "rsHarmony",
    "rsEnable", "rsPreset", "rsLength", "rsReverb", "rsMix",
    "vsEnable", "vsPreset", "vsLength", "vsIntensity", "vsMix", "outputGain"
};

// Filled by position from the brace lists below, so reordering fields of the same type silently
// moves values between them without a compile error.
struct ExpectedPreset
{
    const char* name;
    float thresholdDb, sensitivity, minIntervalMs, loHz, hiHz, dynamics, outputGainDb;
    bool rsEnable; int rsPreset; float rsLengthMs, rsReverb, rsMix;
    bool vsEnable; int vsPreset; float vsLengthMs, vsIntensity, vsMix;
    CurvePoints rsPoints, vsPoints;
};

// Built once on first call. Its order must match the shipped list, because tests compare index by
// index and pick records by index, such as 6 for Reverse Crash.
const std::vector<ExpectedPreset>& expectedPresets()
{
    static const std::vector<ExpectedPreset> presets {
        { "Init", -24, 0.5f, 100, 20, 20000, 0, 0,
          true, 0, 500, 0.4f, 0, true, 0, 200, 1, 0,
          points ({ { 0, 0 }, { 1, 1 } }),
          points ({ { 0, 0.5f }, { 0.5f, 0 }, { 1, 0.5f } }) },
        { "Trap Snare Bloom", -28, 0.65f, 80, 150, 8000, 0.6f, 0,
          true, 0, 320, 0.5f, 0.95f, true, 0, 240, 1, 1,
          points ({ { 0, 0 }, { 0.55f, 0.1f }, { 0.92f, 0.9f }, { 1, 1 } }),
          points ({ { 0, 0.5f }, { 0.04f, 0 }, { 0.35f, 0 }, { 0.7f, 0.45f }, { 1, 0.5f } }) },
        { "Vocal Ghost", -32, 0.45f, 250, 300, 6000, 0.4f, 0,
          true, 2, 1300, 0.9f, 0.85f, false, 0, 200, 1, 0,
          points ({ { 0, 0 }, { 0.45f, 0.04f }, { 0.82f, 0.5f }, { 1, 1 } }),
          points ({ { 0, 0.5f }, { 1, 0.5f } }) },
        { "Kick Pumper", -22, 0.55f, 120, 20, 150, 0.5f, 0,
          false, 0, 500, 0.4f, 0, true, 0, 450, 1, 1,
          points ({ { 0, 0 }, { 1, 1 } }),
          points ({ { 0, 0.5f }, { 0.02f, 0 }, { 0.55f, 0 }, { 0.9f, 0.42f }, { 1, 0.5f } }) },
        { "Drum Bus Movement", -26, 0.5f, 90, 20, 20000, 0.7f, 0,
          true, 0, 300, 0.45f, 0.6f, true, 0, 200, 0.9f, 0.8f,
          points ({ { 0, 0 }, { 1, 1 } }),
          points ({ { 0, 0.5f }, { 0.12f, 0.12f }, { 0.5f, 0 }, { 0.88f, 0.7f }, { 1, 0.5f } }) },
        { "Ambient Wash", -36, 0.4f, 400, 20, 20000, 0.3f, 0,
          true, 2, 1400, 0.95f, 0.9f, true, 3, 900, 1, 0.7f,
          points ({ { 0, 0 }, { 0.3f, 0.04f }, { 0.7f, 0.4f }, { 1, 1 } }),
          points ({ { 0, 0.5f }, { 0.5f, 0.5f }, { 1, 0 } }) },
        { "Reverse Crash", -20, 0.7f, 200, 2000, 16000, 0.5f, 0,
          true, 3, 1200, 0.7f, 1, false, 0, 200, 1, 0,
          points ({ { 0, 0 }, { 0.88f, 0.04f }, { 1, 1 } }),
          points ({ { 0, 0.5f }, { 1, 0.5f } }) },
        { "Aggressive Beat", -22, 0.75f, 60, 20, 20000, 0.8f, 0,
          true, 5, 240, 0.65f, 0.9f, true, 0, 170, 1, 1,
          points ({ { 0, 0 }, { 0.49f, 0 }, { 0.51f, 1 }, { 1, 1 } }),
          points ({ { 0, 0.5f }, { 0.03f, 0 }, { 0.6f, 0 }, { 0.85f, 0.5f }, { 1, 0.5f } }) },
    };

    return presets;
}

// What each parameter should read after applying a preset, in raw units.
std::map<juce::String, float> expectedValues (const ExpectedPreset& e)
{
    // The eight band, knee and choice entries are constants, so every preset is expected to reset
    // them to full range and their first choice.
    return {
        { "threshold", e.thresholdDb }, { "sensitivity", e.sensitivity }, { "minInterval", e.minIntervalMs },
        { "loHz", e.loHz }, { "hiHz", e.hiHz }, { "dynamics", e.dynamics },
        { "rsLoHz", 20.0f }, { "rsHiHz", 20000.0f }, { "vsLoHz", 20.0f }, { "vsHiHz", 20000.0f },
        { "knee", 0.0f }, { "rsMode", 0.0f }, { "rsColor", 0.0f }, { "rsHarmony", 0.0f },
        { "rsEnable", e.rsEnable ? 1.0f : 0.0f }, { "rsPreset", (float) e.rsPreset },
        { "rsLength", e.rsLengthMs }, { "rsReverb", e.rsReverb }, { "rsMix", e.rsMix },
        { "vsEnable", e.vsEnable ? 1.0f : 0.0f }, { "vsPreset", (float) e.vsPreset },
        { "vsLength", e.vsLengthMs }, { "vsIntensity", e.vsIntensity }, { "vsMix", e.vsMix },
        { "outputGain", e.outputGainDb },
    };
}

// Moves every parameter the presets write away from any preset's value.
void scramble (OrboAudioProcessor& p)
{
    // Writes the same normalised value for every written id, so a correct reading after the apply
    // cannot be a leftover from the scramble.
    for (const auto* id : writeOrder)
        param (p, id).setValueNotifyingHost (0.987f);
}

struct Snapshot
{
    // Reads each atomic once. Values follow `ParamIDs::all`, which reaches past `writeOrder` to
    // parameters such as probability.
    explicit Snapshot (OrboAudioProcessor& p)
        : rs (p.rsCurve.load()), vs (p.vsCurve.load()), version (p.curveVersion.load())
    {
        for (const auto* id : ParamIDs::all)
            values.push_back (value (p, id));
    }

    bool operator== (const Snapshot& o) const
    {
        // Including the version means an apply that bumped it without changing anything else still
        // counts as a change.
        return values == o.values && rs == o.rs && vs == o.vs && version == o.version;
    }

    std::vector<float> values;
    CurvePoints rs, vs;
    int version;
};
} // namespace

TEST (FactoryPresets, ListHoldsTheEightRecords)
{
    const auto& list = getFactoryPresets();
    const auto& expected = expectedPresets();
    ASSERT_EQ (list.size(), expected.size());

    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& a = list[i];
        const auto& e = expected[i];
        SCOPED_TRACE (e.name);

        // Compares characters rather than pointers, so a name stored in a different buffer still
        // passes.
        EXPECT_STREQ (a.name, e.name);
        EXPECT_EQ (a.thresholdDb, e.thresholdDb);
        EXPECT_EQ (a.sensitivity, e.sensitivity);
        EXPECT_EQ (a.minIntervalMs, e.minIntervalMs);
        EXPECT_EQ (a.loHz, e.loHz);
        EXPECT_EQ (a.hiHz, e.hiHz);
        EXPECT_EQ (a.dynamics, e.dynamics);
        EXPECT_EQ (a.outputGainDb, e.outputGainDb);
        EXPECT_EQ (a.rsEnable, e.rsEnable);
        EXPECT_EQ (a.rsPreset, e.rsPreset);
        EXPECT_EQ (a.rsLengthMs, e.rsLengthMs);
        EXPECT_EQ (a.rsReverb, e.rsReverb);
        EXPECT_EQ (a.rsMix, e.rsMix);
        EXPECT_EQ (a.vsEnable, e.vsEnable);
        EXPECT_EQ (a.vsPreset, e.vsPreset);
        EXPECT_EQ (a.vsLengthMs, e.vsLengthMs);
        EXPECT_EQ (a.vsIntensity, e.vsIntensity);
        EXPECT_EQ (a.vsMix, e.vsMix);
        // Curves must match point for point and exactly, with no tolerance.
        EXPECT_EQ (a.rsPoints, e.rsPoints);
        EXPECT_EQ (a.vsPoints, e.vsPoints);
    }

    // One list, built once, shared by every caller.
    EXPECT_EQ (&getFactoryPresets(), &list);
    // The same address for an element shows that each call hands out the one stored list rather
    // than a copy.
    EXPECT_EQ (&getFactoryPresets()[7], &list[7]);
}

TEST (FactoryPresets, ApplyWritesEveryParameterInOneGestureEachInOrder)
{
    // 25 ids times three events gives 75 entries, in `writeOrder` order.
    std::vector<juce::String> expectedEvents;
    for (const auto* id : writeOrder)
        for (const auto* what : { "begin ", "set ", "end " })
            expectedEvents.push_back (what + juce::String (id));

    // The hard-coded 8 relies on the size check in the test above.
    for (int index = 0; index < 8; ++index)
    {
        const auto& e = expectedPresets()[(size_t) index];
        SCOPED_TRACE (e.name);

        OrboAudioProcessor p;
        scramble (p);
        HostLog log (p);

        p.applyFactoryPreset (index);

        EXPECT_EQ (log.events, expectedEvents);

        // The tolerance is relative plus absolute. For hiHz at 20000 it allows about 0.02, for a
        // threshold of -24 about 0.000025, and for zero 0.000001.
        for (const auto& [id, expected] : expectedValues (e))
            EXPECT_NEAR (value (p, id.toRawUTF8()), expected, std::abs (expected) * 1.0e-6f + 1.0e-6f) << id;

        EXPECT_EQ (p.rsCurve.load(), e.rsPoints);
        EXPECT_EQ (p.vsCurve.load(), e.vsPoints);
        // One apply on a fresh processor leaves the version at 1.
        EXPECT_EQ (p.curveVersion.load(), 1);
    }
}

TEST (FactoryPresets, InitAndReverseCrashSetTheirCharacter)
{
    OrboAudioProcessor p;
    scramble (p);
    p.applyFactoryPreset (0);

    EXPECT_FLOAT_EQ (value (p, "threshold"), -24.0f);
    EXPECT_FLOAT_EQ (value (p, "sensitivity"), 0.5f);
    EXPECT_FLOAT_EQ (value (p, "minInterval"), 100.0f);
    for (const auto* lo : { "loHz", "rsLoHz", "vsLoHz" })
        EXPECT_EQ (value (p, lo), 20.0f) << lo;
    for (const auto* hi : { "hiHz", "rsHiHz", "vsHiHz" })
        EXPECT_EQ (value (p, hi), 20000.0f) << hi;
    EXPECT_EQ (value (p, "knee"), 0.0f);
    EXPECT_EQ (value (p, "rsColor"), 0.0f);
    // A reference `dynamic_cast` throws `std::bad_cast` if the parameter is not a choice, which
    // fails the test instead of misreading it.
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param (p, "rsMode")).getCurrentChoiceName(), juce::String ("Reverb"));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param (p, "rsHarmony")).getCurrentChoiceName(), juce::String ("Unison"));
    EXPECT_EQ (value (p, "rsEnable"), 1.0f);
    EXPECT_EQ (value (p, "vsEnable"), 1.0f);
    EXPECT_EQ (value (p, "rsMix"), 0.0f);   // not the defaults 0.5 and 1
    EXPECT_EQ (value (p, "vsMix"), 0.0f);
    EXPECT_EQ (value (p, "rsPreset"), 0.0f);
    EXPECT_EQ (value (p, "vsPreset"), 0.0f);
    EXPECT_EQ (p.rsCurve.load(), points ({ { 0, 0 }, { 1, 1 } }));
    EXPECT_EQ (p.vsCurve.load(), points ({ { 0, 0.5f }, { 0.5f, 0 }, { 1, 0.5f } }));

    // Applied over Init without a scramble, so the values checked here differ from Init's and can
    // only come from this second apply.
    p.applyFactoryPreset (6);
    EXPECT_EQ (value (p, "loHz"), 2000.0f);
    EXPECT_EQ (value (p, "hiHz"), 16000.0f);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param (p, "rsPreset")).getCurrentChoiceName(), juce::String ("Spear"));
    EXPECT_EQ (value (p, "rsMix"), 1.0f);
    EXPECT_EQ (value (p, "vsEnable"), 0.0f);
}

TEST (FactoryPresets, LeaveProbabilityMutationBypassAndLatencyAlone)
{
    for (int index = 0; index < 8; ++index)
    {
        SCOPED_TRACE (index);
        OrboAudioProcessor p;
        // Set before `prepareToPlay`, so the latency computed there reflects latencyMode 0: 12000
        // samples at 48 kHz, which is 250 ms.
        setValue (p, "probability", 0.3f);
        setValue (p, "mutation", 0.2f);
        setValue (p, "bypass", 1.0f);
        setValue (p, "latencyMode", 0.0f);
        p.prepareToPlay (48000.0, 512);
        ASSERT_EQ (p.getLatencySamples(), 12000);

        HostLog log (p);
        p.applyFactoryPreset (index);

        EXPECT_FLOAT_EQ (value (p, "probability"), 0.3f);
        EXPECT_FLOAT_EQ (value (p, "mutation"), 0.2f);
        EXPECT_EQ (value (p, "bypass"), 1.0f);
        EXPECT_EQ (value (p, "latencyMode"), 0.0f);
        EXPECT_EQ (p.getLatencySamples(), 12000);
        // The latency stays put and the host is never told of a change, so an apply leaves latency
        // entirely alone.
        EXPECT_EQ (log.latencyNotifications(), 0);
    }
}

TEST (FactoryPresets, EachApplyBumpsTheCurveVersionOnce)
{
    OrboAudioProcessor p;
    // Starting at 41 shows the apply adds one to whatever is there rather than setting a fixed
    // value.
    p.curveVersion = 41;
    HostLog log (p);

    p.applyFactoryPreset (3);
    EXPECT_EQ (p.curveVersion.load(), 42);

    p.applyFactoryPreset (3);
    EXPECT_EQ (p.curveVersion.load(), 43);
    // Two applies times three events times 25 parameters gives 150, so the second apply repeats
    // every gesture even though the values are already in place.
    EXPECT_EQ (log.events.size(), 2u * 3u * 25u);
}

TEST (FactoryPresets, IndexOutsideTheListChangesNothing)
{
    // Covers one below the list, one past its end, far past it, and the most negative int.
    for (const int index : { -1, 8, 1000, std::numeric_limits<int>::min() })
    {
        SCOPED_TRACE (index);
        OrboAudioProcessor p;
        scramble (p);
        // A one-point curve and version 9 differ from anything a preset writes, so a partial apply
        // would show in the snapshot.
        p.rsCurve.store (points ({ { 0.1f, 0.2f } }));
        p.curveVersion = 9;
        const Snapshot before (p);
        HostLog log (p);

        p.applyFactoryPreset (index);

        EXPECT_TRUE (Snapshot (p) == before);
        EXPECT_TRUE (log.events.empty());
        // The host must see neither gestures nor value changes.
        EXPECT_TRUE (log.changes.empty());
    }
}
