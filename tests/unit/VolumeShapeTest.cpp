/*
 * Exercises VolumeShape, which places one gain envelope per hit in a fixed set of slots and
 * applies them to audio blocks. Each test follows a fixed order: apply sets the parameters
 * (clamped, template chosen, pending table taken over), trigger books a hit at onset plus latency,
 * and process counts slots down and applies the curve table. The gain can be confined to a band
 * through two BandFilters, and the module's own juce::Random decides probability and mutation.
 * Tests compare against exact expected samples, a fresh module, or the same signal processed in
 * other block sizes.
 */
#include "engine/dsp/VolumeShape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Full turn in radians, used by the template formulas and the test tones.
constexpr double twoPi = 2.0 * 3.14159265358979323846;

// Template indices as passed in the preset setting; 7 and -1 fall outside these and give a flat
// gain of 1.
enum Template { duck = 0, pump, fadeIn, fadeOut, sine, sawtooth, reverseSaw };

// Defaults: enabled, duck template, 200 ms, full band, every hit passing, no mutation and no
// dynamics.
struct Settings
{
    float enable = 1.0f, preset = duck, length = 200.0f, intensity = 1.0f, mix = 1.0f;
    float loHz = 20.0f, hiHz = 20000.0f, probability = 1.0f, mutation = 0.0f, dynamics = 0.0f;
};

// The braced order must match the field order of VolumeShape's parameter struct; the preset
// travels as a float and is truncated by the module.
void apply (VolumeShape& vs, const Settings& s)
{
    vs.setParameters ({ s.enable, s.preset, s.length, s.intensity, s.mix, s.loHz, s.hiHz,
                        s.probability, s.mutation, s.dynamics });
}

// Same value on every channel, so channel agreement and exact gains can be checked.
juce::AudioBuffer<float> constantBlock (int channels, int n, float value)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, n);
    return b;
}

// A given seed always yields the same block, which lets two runs or a fresh module see identical
// input.
juce::AudioBuffer<float> noiseBlock (int channels, int n, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return b;
}

// Runs a DC signal of 1 through the module in blocks, after one trigger in the first block,
// and returns channel 0 of the output.
std::vector<float> runDc (VolumeShape& vs, const Settings& s, int onsetPos, int latency, int blockSize, int total)
{
    std::vector<float> out;
    for (int t = 0; t < total; t += blockSize)
    {
        apply (vs, s);
        // The only hit is booked in the first block; its envelope starts at output sample onsetPos
        // + latency. The last three arguments are loudness, brightness and strength.
        if (t == 0)
            vs.trigger (onsetPos, latency, 1.0f, 0.5f, 1.0f);

        // The final block is shorter when total is not a multiple of blockSize.
        auto block = constantBlock (1, std::min (blockSize, total - t), 1.0f);
        vs.process (block);
        out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + block.getNumSamples());
    }
    return out;
}

// Uses a fresh module, so the result is exactly what loadCurvePreset writes for that index.
std::vector<float> templateTable (int index)
{
    VolumeShape vs;
    vs.loadCurvePreset (index);
    return { vs.getCurveTable(), vs.getCurveTable() + VolumeShape::tableSize };
}

std::vector<float> currentTable (const VolumeShape& vs)
{
    return { vs.getCurveTable(), vs.getCurveTable() + VolumeShape::tableSize };
}

// Counts slots that are pending or running.
int countNonFree (const VolumeShape& vs)
{
    int n = 0;
    for (const auto& s : vs.getSlots())
        n += s.isFree() ? 0 : 1;
    return n;
}
} // namespace

TEST (VolumeShape, TemplatesFollowTheirCurves)
{
    struct Case { int index; std::function<double (double)> gain; };
    const Case cases[] = {
        { duck, [] (double a) { return 0.5 + 0.5 * std::cos (twoPi * a); } },
        { pump, [] (double a) { return 1.5 - 0.5 * std::cos (twoPi * a); } },
        { fadeIn, [] (double a) { return std::min (2.0 * a, 1.0); } },
        { fadeOut, [] (double a) { return 2.0 - 2.0 * a; } },
        { sine, [] (double a) { return 1.0 + 0.5 * std::sin (twoPi * 0.5 * a); } },
        { sawtooth, [] (double a) { return 1.0 - a; } },
        { reverseSaw, [] (double a) { return a; } },
        { 7, [] (double) { return 1.0; } },
        { -1, [] (double) { return 1.0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.index);
        const auto table = templateTable (c.index);
        // Entry i is compared at phase i / 1023 with a tolerance of 2e-6, so every entry follows
        // its formula.
        for (int i = 0; i < VolumeShape::tableSize; ++i)
            ASSERT_NEAR (table[(size_t) i], c.gain (i / 1023.0), 2.0e-6) << "entry " << i;
    }

    // Exact end values: fadeOut starts at 2, pump peaks at 2 near the middle entry, duck starts at
    // 1.
    EXPECT_EQ (templateTable (fadeOut)[0], 2.0f);
    EXPECT_NEAR (templateTable (pump)[511], 2.0f, 1.0e-5f);
    EXPECT_EQ (templateTable (duck)[0], 1.0f);
    const auto sineTable = templateTable (sine);
    EXPECT_GE (*std::min_element (sineTable.begin(), sineTable.end()), 1.0f - 1.0e-7f);   // sin (3.1415927f) < 0

    VolumeShape fresh;
    // A new module already holds the duck table and reports preset 0.
    EXPECT_EQ (currentTable (fresh), templateTable (duck));
    EXPECT_EQ (fresh.getLoadedCurvePreset(), 0);
}

TEST (VolumeShape, SettingsAreClamped)
{
    // Each row gives raw settings and the values they must clamp to.
    struct Case { Settings in; int preset; float length, intensity, mix, probability, mutation, dynamics; bool enabled; };
    Case cases[] = {
        { {}, 0, 200.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, true },
        { { 0.4f, 3.7f, 10.0f, -1.0f, 2.0f, 20, 20000, 1.5f, -0.2f, 0.5f }, 3, 50.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f, false },
        { { 0.6f, 9.0f, 5000.0f, 0.3f, 0.7f, 20, 20000, -1.0f, 3.0f, 2.0f }, 6, 2000.0f, 0.3f, 0.7f, 0.0f, 1.0f, 1.0f, true },
        { { 1.0f, -2.0f, 50.0f, 0.5f, -0.5f, 20, 20000, 0.25f, 0.75f, 0.0f }, 0, 50.0f, 0.5f, 0.0f, 0.25f, 0.75f, 0.0f, true },
        { { 1.0f, 0.999f, 2000.0f, 1.0f, 1.0f, 20, 20000, 1.0f, 0.0f, 0.0f }, 0, 2000.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.preset);
        VolumeShape vs;
        apply (vs, c.in);
        EXPECT_EQ (vs.isEnabled(), c.enabled);
        EXPECT_EQ (vs.getLoadedCurvePreset(), c.preset);
        // The table in force is the template of the clamped preset.
        EXPECT_EQ (currentTable (vs), templateTable (c.preset));
        EXPECT_EQ (vs.getLengthMs(), c.length);
        EXPECT_EQ (vs.getIntensity(), c.intensity);
        EXPECT_EQ (vs.getMix(), c.mix);
        EXPECT_EQ (vs.getProbability(), c.probability);
        EXPECT_EQ (vs.getMutation(), c.mutation);
        EXPECT_EQ (vs.getDynamics(), c.dynamics);
    }
}

TEST (VolumeShape, BandSettingFollowsTheFilter)
{
    struct Case { float lo, hi; bool active; };
    // 20 .. 20000 and 25 .. 19000 leave the band inactive, 20 .. 18000 makes it active, and the
    // reversed 5000 .. 200 is still active.
    const Case cases[] = { { 20, 20000, false }, { 25, 19000, false }, { 20, 18000, true }, { 5000, 200, true } };

    for (const auto& c : cases)
    {
        VolumeShape vs;
        vs.prepare (44100.0);
        Settings s;
        s.loHz = c.lo;
        s.hiHz = c.hi;
        apply (vs, s);
        EXPECT_EQ (vs.isBandActive(), c.active) << c.lo << " .. " << c.hi;

        // A standalone filter given the same band must produce coefficients identical to both of
        // the module's filters.
        BandFilter reference (44100.0);
        reference.setBand (c.lo, c.hi);
        for (int f = 0; f < 2; ++f)
        {
            EXPECT_EQ (vs.getBandFilter (f).getHiCoeff(), reference.getHiCoeff());
            EXPECT_EQ (vs.getBandFilter (f).getLoCoeff(), reference.getLoCoeff());
        }
    }
}

// The installed table comes into force at the next block; a template reload and an install
// replace each other in the order they happen, and an unchanged choice reloads nothing.
TEST (VolumeShape, InstalledTablesAndTemplateChoice)
{
    std::vector<float> half (VolumeShape::tableSize, 0.5f), quarter (VolumeShape::tableSize, 0.25f);
    Settings s;
    VolumeShape vs;
    apply (vs, s);

    // Install tagged for choice 2 while the parameter still selects 0.
    vs.installCurveTable (half.data(), 2);
    EXPECT_EQ (currentTable (vs), templateTable (duck));   // not before the next block

    s.preset = 2.0f;
    // Moving the choice to 2 takes the pending install instead of loading template 2.
    apply (vs, s);
    EXPECT_EQ (currentTable (vs), half);
    EXPECT_EQ (vs.getLoadedCurvePreset(), 2);

    apply (vs, s);   // same choice: the drawn table stays
    EXPECT_EQ (currentTable (vs), half);

    s.preset = 3.0f;
    // A new choice with no install for it loads its template.
    apply (vs, s);
    EXPECT_EQ (currentTable (vs), templateTable (fadeOut));

    vs.installCurveTable (half.data(), 3);
    vs.installCurveTable (quarter.data(), 3);   // the later install wins
    apply (vs, s);
    EXPECT_EQ (currentTable (vs), quarter);

    // After this install, tagged for a choice the parameter has left, the table goes back to the
    // fadeOut template rather than keeping the quarter table.
    vs.installCurveTable (half.data(), 4);   // handed over for a choice the parameter has left
    apply (vs, s);
    EXPECT_EQ (currentTable (vs), templateTable (fadeOut));
    EXPECT_EQ (vs.getLoadedCurvePreset(), 3);

    vs.installCurveTable (half.data(), 3);
    // The install matches the old choice 3, but the choice is now 5, so the sawtooth template is
    // loaded.
    s.preset = 5.0f;   // choice changed after the install: the template wins
    apply (vs, s);
    EXPECT_EQ (currentTable (vs), templateTable (sawtooth));
}

// With the processor's template generation, an install stays in force until a template is
// chosen again, even the same one; template tables given before processing replace the
// start-up ones.
TEST (VolumeShape, GenerationDecidesBetweenAnInstallAndTheTemplate)
{
    std::vector<float> given (VolumeShape::tableSize, 1.5f), drawn (VolumeShape::tableSize, 0.25f);
    Settings s;
    s.preset = 1.0f;
    VolumeShape vs;
    // Replaces template 1's table before any processing, so choosing 1 yields these values.
    vs.setTemplateTable (1, given.data());
    vs.setTemplateTable (-1, drawn.data());   // no such template: ignored

    vs.setTemplateGeneration (1);
    apply (vs, s);
    // Under generation 1 the given table for template 1 is loaded.
    EXPECT_EQ (currentTable (vs), given);

    // From here the second argument is compared with the template generation: a tag of 1 under
    // generation 1 takes effect.
    vs.installCurveTable (drawn.data(), 1);
    apply (vs, s);
    EXPECT_EQ (currentTable (vs), drawn);

    // A new generation means a template was chosen again, so the template returns even though the
    // preset is unchanged.
    vs.setTemplateGeneration (2);
    apply (vs, s);
    EXPECT_EQ (currentTable (vs), given);

    // Tagged with the older generation 1 while generation 2 is current: ignored.
    vs.installCurveTable (drawn.data(), 1);
    apply (vs, s);
    EXPECT_EQ (currentTable (vs), given);

    // Made under a generation this block has not seen yet: it waits for that block.
    vs.installCurveTable (drawn.data(), 3);
    apply (vs, s);
    EXPECT_EQ (currentTable (vs), given);
    vs.setTemplateGeneration (3);
    apply (vs, s);
    EXPECT_EQ (currentTable (vs), drawn);
}

TEST (VolumeShape, EnvelopeStartsOnTheHitsOutputSample)
{
    struct Case { int onsetPos, latency, blockSize; };
    const Case cases[] = {
        { 0, 0, 64 },
        { 10, 100, 512 },     // within the first block
        { 10, 600, 512 },     // in a later block
        { 500, 12, 512 },     // first sample of the next block
        { 5, 506, 512 },      // last sample of the first block
        { 3, 72000, 4096 },   // 1.5 s latency
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "p " << c.onsetPos << " L " << c.latency << " block " << c.blockSize);
        // The cases cover a start inside the first block, in a later block, on the first and last
        // sample of a block boundary, and 1.5 s away.
        VolumeShape vs;
        vs.prepare (48000.0);
        Settings s;
        // fadeIn's first entry is 0, so the starting sample is unmistakable against the DC of 1.
        s.preset = fadeIn;   // gain 0 on the first envelope sample
        const int start = c.onsetPos + c.latency;
        const auto out = runDc (vs, s, c.onsetPos, c.latency, c.blockSize, start + 200);

        // Every sample before the start must pass through exactly unchanged.
        for (int t = 0; t < start; ++t)
            ASSERT_EQ (out[(size_t) t], 1.0f) << t;
        EXPECT_EQ (out[(size_t) start], 0.0f);
        EXPECT_GT (out[(size_t) start + 1], 0.0f);
        // The second envelope sample is only a small step up the fade, which shows the envelope
        // began at start and not earlier.
        EXPECT_LT (out[(size_t) start + 1], 0.1f);
    }
}

TEST (VolumeShape, LengthAndDepthFromDynamics)
{
    struct Case
    {
        double rate; float lengthMs, dynamics, loudness, brightness, strength;
        int expectedLength; float expectedDepth;
    };
    // The rows fit length = clamp(ms, 50, 2000) × rate / 1000 × (1 + dynamics × (0.4 − 0.8 ×
    // brightness)), rounded, at least 1. For example, 2000 ms at 48 kHz, dark: 96000 × 1.4 =
    // 134400. Depth = strength × (1 − dynamics × (1 − loudness)): 0.5 × (1 − 0.75) = 0.125.
    const Case cases[] = {
        { 48000.0, 2000.0f, 1.0f, 1.0f, 0.0f, 1.0f, 134400, 1.0f },   // dark hit: 1.4 x
        { 48000.0, 2000.0f, 1.0f, 1.0f, 1.0f, 1.0f, 57600, 1.0f },    // bright hit: 0.6 x
        { 48000.0, 200.0f, 0.0f, 1.0f, 0.0f, 1.0f, 9600, 1.0f },
        { 48000.0, 200.0f, 0.5f, 1.0f, 0.0f, 1.0f, 11520, 1.0f },
        { 48000.0, 200.0f, 1.0f, 1.0f, 0.5f, 1.0f, 9600, 1.0f },
        { 44100.0, 50.0f, 0.0f, 1.0f, 0.5f, 1.0f, 2205, 1.0f },
        { 48000.0, 10.0f, 0.0f, 1.0f, 0.5f, 1.0f, 2400, 1.0f },       // below the 50 ms floor
        { 48000.0, 5000.0f, 0.0f, 1.0f, 0.5f, 1.0f, 96000, 1.0f },    // above 2 s
        { 10.0, 50.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1, 1.0f },             // half a sample rounds up
        { 8.0, 50.0f, 0.0f, 1.0f, 0.5f, 1.0f, 1, 1.0f },              // at least one sample
        { 48000.0, 200.0f, 1.0f, 0.25f, 0.5f, 0.5f, 9600, 0.125f },
        { 48000.0, 200.0f, 0.0f, 0.25f, 0.5f, 0.5f, 9600, 0.5f },     // loudness ignored
        { 48000.0, 200.0f, 0.5f, 0.0f, 0.5f, 1.0f, 9600, 0.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz " << c.lengthMs << " ms dynamics " << c.dynamics
                                         << " brightness " << c.brightness);
        VolumeShape vs;
        vs.prepare (c.rate);
        Settings s;
        s.length = c.lengthMs;
        s.dynamics = c.dynamics;
        apply (vs, s);
        vs.trigger (3, 40, c.loudness, c.brightness, c.strength);

        const auto& slot = vs.getSlots()[0];
        // A fresh trigger only books the slot: still pending, startDelay = onset 3 + latency 40,
        // position 0.
        EXPECT_FALSE (slot.active);
        EXPECT_EQ (slot.startDelay, 43);
        EXPECT_EQ (slot.position, 0);
        EXPECT_EQ (slot.length, c.expectedLength);
        EXPECT_FLOAT_EQ (slot.depth, c.expectedDepth);
    }
}

TEST (VolumeShape, LengthOneEnvelopePlaysTheFirstEntryOnce)
{
    VolumeShape vs;
    // At 8 Hz, 50 ms is 0.4 samples, which becomes a length of 1.
    vs.prepare (8.0);
    Settings s;
    s.preset = fadeOut;
    s.length = 50.0f;
    apply (vs, s);
    vs.trigger (1, 0, 1.0f, 0.5f, 1.0f);
    ASSERT_EQ (vs.getSlots()[0].length, 1);

    auto block = constantBlock (1, 4, 0.5f);
    vs.process (block);
    EXPECT_EQ (block.getSample (0, 0), 0.5f);
    // One sample at onset 1 gets table[0] of 2 × input 0.5; the next sample is untouched and the
    // slot is freed.
    EXPECT_EQ (block.getSample (0, 1), 1.0f);   // curveTable[0] of "Fade Out" is 2
    EXPECT_EQ (block.getSample (0, 2), 0.5f);
    EXPECT_TRUE (vs.getSlots()[0].isFree());
}

TEST (VolumeShape, ThirtyThirdEnvelopeTakesOverTheLongestSlot)
{
    struct Case
    {
        const char* name;
        std::function<int (int)> delayOfSlot;
        // Block length processed before the extra trigger, so that some slots are running.
        int blockBeforeTakeOver;   // processed before the 33rd trigger, 0 for none
        int expectedSlot;
    };
    const Case cases[] = {
        { "all pending, equal", [] (int) { return 5000; }, 0, 0 },
        { "pending, tie", [] (int i) { return i == 5 || i == 20 ? 99999 : 1000 + i; }, 0, 5 },
        { "pending, last", [] (int i) { return 1000 + i; }, 0, 31 },
        // Slots 0..9 are running after 1000 samples (9 has 2300 left), the pending ones wait
        // at most 2100 more.
        { "running counts length minus position", [] (int i) { return i * 100; }, 1000, 9 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VolumeShape vs;
        vs.prepare (48000.0);
        Settings s;
        s.length = 50.0f;   // 2400 samples
        apply (vs, s);

        // Fills every slot before the extra trigger, so it must take one over.
        for (int i = 0; i < VolumeShape::numSlots; ++i)
            vs.trigger (0, c.delayOfSlot (i), 1.0f, 0.5f, 1.0f);

        if (c.blockBeforeTakeOver > 0)
        {
            auto block = constantBlock (1, c.blockBeforeTakeOver, 1.0f);
            vs.process (block);
            apply (vs, s);
            ASSERT_TRUE (vs.getSlots()[(size_t) c.expectedSlot].active);
        }

        const auto before = vs.getSlots();
        // The extra hit books a delay of 7 + 77770 = 77777 in the taken slot.
        vs.trigger (7, 77770, 1.0f, 0.5f, 1.0f);
        const auto& after = vs.getSlots();

        for (int i = 0; i < VolumeShape::numSlots; ++i)
        {
            const auto& slot = after[(size_t) i];
            if (i == c.expectedSlot)
            {
                EXPECT_FALSE (slot.active);   // a running envelope stops at once
                EXPECT_EQ (slot.startDelay, 77777);
                EXPECT_EQ (slot.position, 0);
            }
            else
            {
                // No other slot changes its delay or position.
                EXPECT_EQ (slot.startDelay, before[(size_t) i].startDelay) << "slot " << i;
                EXPECT_EQ (slot.position, before[(size_t) i].position) << "slot " << i;
            }
        }
    }
}

TEST (VolumeShape, MixAtZeroHoldsEnvelopesUntilRaised)
{
    VolumeShape vs;
    vs.prepare (48000.0);
    Settings s;
    s.preset = fadeIn;
    apply (vs, s);
    vs.trigger (0, 0, 1.0f, 0.5f, 1.0f);
    auto block = constantBlock (1, 64, 1.0f);
    vs.process (block);
    ASSERT_TRUE (vs.getSlots()[0].active);

    // A mix this small counts as zero for the module.
    s.mix = 0.00005f;
    apply (vs, s);
    vs.trigger (10, 100, 1.0f, 0.5f, 1.0f);   // onsets still fill slots
    block = constantBlock (1, 64, 1.0f);
    vs.process (block);
    // Slot 0 was running under fadeIn; with mix at zero it is freed at once.
    EXPECT_TRUE (vs.getSlots()[0].isFree());   // the running one is dropped
    // The hit booked at 10 + 100 = 110 has counted down through the 64-sample block to 46.
    EXPECT_EQ (vs.getSlots()[1].startDelay, 46);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (block.getSample (0, i), 1.0f);

    for (int b = 0; b < 3; ++b)
    {
        // Three more blocks of 64 bring the delay to 0 and hold it there; the slot does not become
        // active while mix is zero.
        apply (vs, s);
        block = constantBlock (1, 64, 1.0f);
        vs.process (block);
    }
    EXPECT_EQ (vs.getSlots()[1].startDelay, 0);
    EXPECT_FALSE (vs.getSlots()[1].active);

    s.mix = 1.0f;
    apply (vs, s);
    block = constantBlock (1, 64, 1.0f);
    vs.process (block);
    // Once mix is raised, the held envelope starts on the block's first sample with fadeIn's gain
    // of 0.
    EXPECT_EQ (block.getSample (0, 0), 0.0f);   // starts at the first sample
    EXPECT_TRUE (vs.getSlots()[1].active);
}

TEST (VolumeShape, DisabledModuleStartsNothingAndLeavesAudioAlone)
{
    VolumeShape vs;
    vs.prepare (48000.0);
    // Both generators share seed 5, so the reference can mirror every draw.
    vs.getRandom().setSeed (5);
    juce::Random reference (5);

    Settings s;
    s.preset = fadeIn;
    // Probability below 1 makes each enabled trigger draw once, so the reference draws twice.
    s.probability = 0.5f;
    apply (vs, s);
    vs.trigger (0, 0, 1.0f, 0.5f, 1.0f);
    vs.trigger (0, 300, 1.0f, 0.5f, 1.0f);
    const int started = countNonFree (vs);
    for (int i = 0; i < 2; ++i)
        reference.nextFloat();

    auto block = constantBlock (2, 100, 1.0f);
    vs.process (block);

    s.enable = 0.0f;
    apply (vs, s);
    vs.trigger (0, 0, 1.0f, 0.5f, 1.0f);   // neither a slot nor a draw
    EXPECT_EQ (countNonFree (vs), started);

    auto noise = noiseBlock (2, 100, 3);
    auto untouched = noise;
    // Disabled, the module must pass audio through bit for bit even though slots are still booked.
    vs.process (noise);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ (noise.getSample (c, i), untouched.getSample (c, i));

    for (const auto& slot : vs.getSlots())
    {
        EXPECT_FALSE (slot.active);   // running ones ended
        if (! slot.isFree())
        {
            EXPECT_EQ (slot.startDelay, 100);   // pending ones counted down: 300 - 100 - 100
        }
    }
    // Equal next values prove the module made exactly the two draws the reference made.
    EXPECT_EQ (vs.getRandom().nextInt(), reference.nextInt());
}

// Probability draws first, and only below 1; the mutation draw follows only for a hit that
// passed and only when mutation is above 0. Both come from the module's own generator.
TEST (VolumeShape, ProbabilityAndMutationDrawDiscipline)
{
    struct Case { float probability, mutation; };
    const Case cases[] = { { 0.0f, 0.0f }, { 0.0f, 0.5f }, { 1.0f, 0.0f }, { 1.0f, 1.0f }, { 0.5f, 0.5f }, { 0.3f, 0.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "probability " << c.probability << " mutation " << c.mutation);
        VolumeShape vs;
        vs.prepare (48000.0);
        vs.getRandom().setSeed (1234);
        juce::Random reference (1234);

        Settings s;
        s.probability = c.probability;
        s.mutation = c.mutation;
        apply (vs, s);

        std::vector<float> expectedDepths;
        for (int k = 0; k < 24; ++k)
        {
            vs.trigger (k, 0, 1.0f, 0.5f, 1.0f);

            // Mirrors the module: a hit is dropped when its draw reaches the probability; no draw
            // at all when probability is 1.
            if (c.probability < 1.0f && reference.nextFloat() >= c.probability)
                continue;
            // Mutation scales the depth by a factor within 1 ± 0.4 × mutation, using one more draw
            // and only for a hit that passed.
            const float m = c.mutation > 0.0f ? (2.0f * reference.nextFloat() - 1.0f) * (c.mutation * 0.4f) + 1.0f : 1.0f;
            expectedDepths.push_back (m);
        }

        // Passed hits fill slots from index 0 in order, so slot k holds the k-th passed hit's
        // depth.
        ASSERT_EQ (countNonFree (vs), (int) expectedDepths.size());
        for (size_t k = 0; k < expectedDepths.size(); ++k)
            EXPECT_EQ (vs.getSlots()[k].depth, expectedDepths[k]) << "hit " << k;
        EXPECT_EQ (vs.getRandom().nextInt(), reference.nextInt());   // same number of draws used

        if (c.probability == 0.0f)
        {
            EXPECT_EQ (countNonFree (vs), 0);
        }
        if (c.probability == 1.0f)
        {
            EXPECT_EQ (countNonFree (vs), 24);
        }
    }
}

TEST (VolumeShape, GainIsMixedAndConfinedToTheBand)
{
    struct Case
    {
        const char* name;
        float loHz, hiHz, mix, intensity, tableValue;
        double inputHz;   // 0 for a constant
        float minRatio, maxRatio;
    };
    const Case cases[] = {
        { "full band", 20, 20000, 1.0f, 1.0f, 0.5f, 1000.0, 0.4999f, 0.5001f },
        { "full band, part mix", 20, 20000, 0.25f, 1.0f, 0.0f, 1000.0, 0.7499f, 0.7501f },
        { "full band, no intensity", 20, 20000, 1.0f, 0.0f, 0.0f, 1000.0, 1.0f, 1.0f },
        { "band, constant below it", 2000, 4000, 1.0f, 1.0f, 0.0f, 0.0, 0.999f, 1.001f },
        { "band, tone below it", 2000, 4000, 1.0f, 1.0f, 0.0f, 100.0, 0.95f, 1.05f },
        { "band, tone inside it", 2000, 4000, 1.0f, 1.0f, 0.0f, 3000.0, 0.2f, 0.5f },
        { "band, tone inside, boosted", 2000, 4000, 1.0f, 1.0f, 2.0f, 3000.0, 1.5f, 1.8f },
        { "band, no intensity", 2000, 4000, 1.0f, 0.0f, 0.0f, 3000.0, 1.0f, 1.0f },
    };

    constexpr double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VolumeShape vs;
        vs.prepare (rate);
        std::vector<float> table (VolumeShape::tableSize, c.tableValue);
        // Tagged for choice 0, which is already the default duck, so the flat table takes effect
        // at the first apply.
        vs.installCurveTable (table.data(), 0);

        Settings s;
        s.loHz = c.loHz;
        s.hiHz = c.hiHz;
        s.mix = c.mix;
        s.intensity = c.intensity;
        // 2000 ms at 48 kHz is 96000 samples, longer than the 72000 processed, so the envelope
        // sounds throughout.
        s.length = 2000.0f;

        float inPeak = 0.0f, outPeak = 0.0f;
        const int blockSize = 480;
        for (int b = 0; b < 150; ++b)   // 1.5 s, all within the envelope
        {
            apply (vs, s);
            if (b == 0)
                vs.trigger (0, 0, 1.0f, 0.5f, 1.0f);

            juce::AudioBuffer<float> block (2, blockSize);
            for (int i = 0; i < blockSize; ++i)
            {
                const double t = (b * blockSize + i) / rate;
                const float x = c.inputHz > 0.0 ? 0.5f * (float) std::sin (twoPi * c.inputHz * t) : 0.5f;
                block.setSample (0, i, x);
                block.setSample (1, i, x);
            }
            const auto input = block;
            vs.process (block);

            for (int i = 0; i < blockSize; ++i)
            {
                ASSERT_EQ (block.getSample (0, i), block.getSample (1, i));
                if (c.intensity == 0.0f)
                {
                    ASSERT_EQ (block.getSample (0, i), input.getSample (0, i));
                }
                // Peaks are taken only after the first 0.5 s, once the filters have settled.
                if (b >= 50)
                {
                    inPeak = std::max (inPeak, std::abs (input.getSample (0, i)));
                    outPeak = std::max (outPeak, std::abs (block.getSample (0, i)));
                }
            }
        }

        EXPECT_GE (outPeak / inPeak, c.minRatio);
        EXPECT_LE (outPeak / inPeak, c.maxRatio);
    }
}

// Blocks beyond the 8192-sample stack buffer are rendered in chunks; the result must be that
// of the same signal in ordinary blocks, envelopes crossing the chunk boundaries included.
TEST (VolumeShape, LongBlockEqualsSmallBlocks)
{
    struct Case { int channels; float loHz, hiHz; };
    const Case cases[] = { { 1, 20, 20000 }, { 2, 20, 20000 }, { 1, 300, 6000 }, { 2, 300, 6000 } };
    constexpr int total = 30000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, " << c.loHz << " .. " << c.hiHz);
        Settings s;
        s.loHz = c.loHz;
        s.hiHz = c.hiHz;
        s.mutation = 0.8f;
        s.dynamics = 0.5f;
        s.preset = pump;

        auto runInBlocks = [&] (int blockSize)
        {
            VolumeShape vs;
            vs.prepare (48000.0);
            vs.getRandom().setSeed (77);
            auto signal = noiseBlock (c.channels, total, 11);

            for (int t = 0; t < total; t += blockSize)
            {
                const int n = std::min (blockSize, total - t);
                apply (vs, s);
                if (t == 0)
                {
                    // Delays sit on both sides of the 8192 chunk edge; onset d % 3 plus latency d
                    // − d % 3 always adds to d. Brightness (d % 10) / 10 varies the lengths, and
                    // 31000 lies beyond the signal, so it stays pending.
                    const int delays[] = { 0, 5000, 8000, 8191, 8192, 16383, 20000, 29990, 31000 };
                    for (int d : delays)
                        vs.trigger (d % 3, d - d % 3, 0.7f, (float) (d % 10) / 10.0f, 0.9f);
                }

                // The buffer is a view over signal, so processing writes straight into it.
                juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), c.channels, t, n);
                vs.process (view);
            }
            return std::make_pair (signal, vs.getSlots());
        };

        const auto whole = runInBlocks (total);
        // Compared with 30000 samples processed in a single block: every sample and every slot's
        // delay and position must match.
        const auto blocks = runInBlocks (1000);

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < total; ++i)
                ASSERT_EQ (whole.first.getSample (ch, i), blocks.first.getSample (ch, i)) << "channel " << ch << " sample " << i;

        for (int k = 0; k < VolumeShape::numSlots; ++k)
        {
            EXPECT_EQ (whole.second[(size_t) k].startDelay, blocks.second[(size_t) k].startDelay);
            EXPECT_EQ (whole.second[(size_t) k].position, blocks.second[(size_t) k].position);
        }
    }
}

// Every channel after the first shares the second filter, which runs through one channel's
// whole block before the next. With a silent second channel the third starts from a clear
// state, exactly like a mono run, even when the block is rendered in chunks.
TEST (VolumeShape, LongBlockWithMoreThanTwoChannelsKeepsFilterOrder)
{
    constexpr int total = 20000;
    Settings s;
    s.loHz = 300.0f;
    s.hiHz = 6000.0f;
    s.preset = pump;

    // Each call builds a separate module with the same settings and the same two hits.
    auto prepared = [&]
    {
        auto vs = std::make_unique<VolumeShape>();
        vs->prepare (48000.0);
        apply (*vs, s);
        vs->trigger (0, 100, 1.0f, 0.5f, 1.0f);
        vs->trigger (0, 8000, 1.0f, 0.5f, 1.0f);
        return vs;
    };

    const auto signal = noiseBlock (1, total, 21);
    auto mono = signal;
    prepared()->process (mono);

    juce::AudioBuffer<float> three (3, total);
    three.copyFrom (0, 0, signal, 0, 0, total);
    // Channel 1 is silent, so the shared second filter holds no state when it moves on to channel
    // 2.
    three.clear (1, 0, total);
    three.copyFrom (2, 0, signal, 0, 0, total);
    prepared()->process (three);

    for (int i = 0; i < total; ++i)
    {
        ASSERT_EQ (three.getSample (0, i), mono.getSample (0, i)) << i;
        ASSERT_EQ (three.getSample (1, i), 0.0f) << i;
        // Channel 2 must match the mono run exactly, and channel 1 must stay silent.
        ASSERT_EQ (three.getSample (2, i), mono.getSample (0, i)) << i;
    }
}

TEST (VolumeShape, RecoversFromNonFiniteInput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { const char* name; float loHz, hiHz; std::vector<float> burst; };
    const Case cases[] = {
        { "band, NaN", 300, 6000, { nan, nan, nan } },
        { "band, +inf", 300, 6000, { inf } },
        { "band, mixed", 300, 6000, { 0.5f, -inf, nan, inf } },
        { "full band, NaN", 20, 20000, { nan } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Settings s;
        s.loHz = c.loHz;
        s.hiHz = c.hiHz;

        VolumeShape vs;
        vs.prepare (48000.0);
        apply (vs, s);
        auto block = noiseBlock (2, 512, 1);
        vs.process (block);

        apply (vs, s);
        block = noiseBlock (2, 512, 2);
        // The burst goes at samples 100 onward on both channels.
        for (size_t i = 0; i < c.burst.size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, 100 + (int) i, c.burst[i]);
        vs.process (block);

        apply (vs, s);
        auto after = noiseBlock (2, 512, 3);
        // The block after the burst must match a fresh module's first block on the same noise:
        // finite, and with its filters clear.
        vs.process (after);

        // Same as a module that never saw the burst, its filters starting clear.
        VolumeShape fresh;
        fresh.prepare (48000.0);
        apply (fresh, s);
        auto expected = noiseBlock (2, 512, 3);
        fresh.process (expected);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                ASSERT_TRUE (std::isfinite (after.getSample (ch, i))) << ch << " " << i;
                ASSERT_EQ (after.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
            }
    }
}

TEST (VolumeShape, PrepareAndResetFreeSlotsAndClearFilters)
{
    VolumeShape vs;
    vs.prepare (48000.0);
    Settings s;
    s.loHz = 300.0f;
    s.hiHz = 6000.0f;
    apply (vs, s);
    vs.trigger (0, 0, 1.0f, 0.5f, 1.0f);
    vs.trigger (0, 100000, 1.0f, 0.5f, 1.0f);
    auto block = noiseBlock (2, 256, 4);
    vs.process (block);
    // Noise in a band leaves filter 1 with nonzero state, which the reset must clear.
    ASSERT_NE (vs.getBandFilter (1).getHiState(), 0.0f);

    vs.resetSlots();
    for (const auto& slot : vs.getSlots())
    {
        EXPECT_TRUE (slot.isFree());
        EXPECT_EQ (slot.position, 0);
        EXPECT_EQ (slot.length, 0);
        // Freed slots return to position 0, length 0 and depth 1.
        EXPECT_EQ (slot.depth, 1.0f);
    }
    for (int f = 0; f < 2; ++f)
        EXPECT_EQ (vs.getBandFilter (f).getHiState(), 0.0f);

    vs.trigger (0, 0, 1.0f, 0.5f, 1.0f);
    vs.process (block);
    // prepare at a new rate frees booked slots, clears filter state and takes on the new rate.
    vs.prepare (96000.0);
    EXPECT_EQ (countNonFree (vs), 0);
    EXPECT_EQ (vs.getBandFilter (0).getLoState(), 0.0f);
    EXPECT_EQ (vs.getBandFilter (0).getSampleRate(), 96000.0);
}

// Overlapping envelopes multiply while the product stays within the strongest one sounding:
// cuts deepen each other, boosts do not compound. One envelope alone plays its own gain, also
// the 2.4 and -0.4 that a depth of 1.4 gives.
TEST (VolumeShape, OverlapDeepensCutsButHoldsBoosts)
{
    struct Case { float curve, intensity; std::vector<float> strengths; float alone, overlapped; };
    // The rows fit alone = 1 + strength × intensity × (curve − 1). Overlapped cuts multiply: 0.5 ×
    // 0.5 = 0.25, (−0.4)^3 = −0.064. Boosts are capped at the strongest gain: 1.5, 2 and 1.25 give
    // 2, not their product.
    const Case cases[] = {
        { 0.5f, 1.0f, { 1.0f, 1.0f },              0.5f,  0.25f },
        { 0.0f, 1.0f, { 0.5f, 0.5f, 0.5f },        0.5f,  0.125f },
        { 0.0f, 1.0f, { 1.4f, 1.4f },             -0.4f,  0.16f },
        { 0.0f, 1.0f, { 1.4f, 1.4f, 1.4f },       -0.4f, -0.064f },
        { 2.0f, 1.0f, { 1.0f, 1.0f },              2.0f,  2.0f },
        { 2.0f, 1.0f, { 0.5f, 1.0f, 0.25f },       1.5f,  2.0f },
        { 2.0f, 0.5f, { 1.0f, 1.0f },              1.5f,  1.5f },
        { 2.0f, 1.0f, { 1.4f, 1.0f },              2.4f,  2.4f },
        { 2.0f, 1.0f, std::vector<float> (32, 1.0f), 2.0f,  2.0f },
    };
    constexpr int length = 200;   // 50 ms at 4 kHz
    constexpr int stagger = 5;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "curve " << c.curve << ", " << c.strengths.size() << " envelopes");
        const std::vector<float> table (VolumeShape::tableSize, c.curve);
        const int count = (int) c.strengths.size();
        // Room for every staggered start plus a full 200-sample envelope and a tail with no
        // envelope.
        const int total = length + count * stagger + 50;

        VolumeShape vs;
        vs.prepare (4000.0);
        Settings s;
        s.length = 50.0f;
        s.intensity = c.intensity;
        vs.installCurveTable (table.data(), duck);
        apply (vs, s);
        ASSERT_EQ (currentTable (vs), table);

        for (int k = 0; k < count; ++k)
            vs.trigger (k * stagger, 0, 1.0f, 0.5f, c.strengths[(size_t) k]);

        auto block = constantBlock (1, total, 1.0f);
        vs.process (block);
        const float* out = block.getReadPointer (0);

        // Only the first envelope is running at sample 0.
        EXPECT_FLOAT_EQ (out[0], c.alone);
        EXPECT_NEAR (out[(count - 1) * stagger], c.overlapped, 1.0e-6f);   // all of them running
        // Every envelope has ended by the last sample, so the gain is back to 1.
        EXPECT_FLOAT_EQ (out[total - 1], 1.0f);

        // No sample may exceed the larger of 1 and the two magnitudes the row names.
        const float bound = std::max ({ 1.0f, std::abs (c.alone), std::abs (c.overlapped) });
        for (int i = 0; i < total; ++i)
            ASSERT_LE (std::abs (out[i]), bound + 1.0e-6f) << i;
    }
}
