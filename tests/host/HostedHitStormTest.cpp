/*
 * Checks that the hosted instance gives the same bits however the host slices its blocks, under a
 * storm of hits denser than its voices and envelopes. hitStorm builds the input and render passes
 * it to renderThrough. Each render split by a pattern from patterns() is compared with one split
 * into blocks of maxBlock, and differingSamples counts every unequal sample. The parameterised
 * test runs two settings at four rates. The Spectral test checks only samples that two identical
 * renders agree on. The last test compares a 1 ms hold-off with a 100 ms one on clicks spaced far
 * apart.
 */
#include "HostedOrbo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Hits denser than the voices and envelopes can hold: every hit takes one over, and which one
// it takes, and when, must not depend on where the host's blocks fall.
namespace
{
// Serves as the reference block size, the upper bound of the random Varying sizes, and the maximum
// block handed to renderThrough.
constexpr int maxBlock = 4096;

using Settings = HostSettings;

juce::AudioBuffer<float> render (const Settings& settings, const juce::AudioBuffer<float>& input,
                                 const std::vector<int>& blockSizes, double sampleRate)
{
    return renderThrough (settings, input, blockSizes, sampleRate, maxBlock);
}

// Full-scale clicks 5 to 10 ms apart with full-scale noise bursts among them, then silence
// for the look-ahead and the swells to play out.
juce::AudioBuffer<float> hitStorm (double sampleRate)
{
    // The storm lasts 0.6 s and 1.7 s of silence follows it. At 48000 Hz that is 28800 + 81600 =
    // 110400 samples.
    const int stormLength = (int) (0.6 * sampleRate);
    juce::AudioBuffer<float> input (2, stormLength + (int) (1.7 * sampleRate));
    input.clear();

    // A fixed seed gives the same storm on every call, so the reference and each pattern render
    // are fed the very same input.
    juce::Random random (5);
    // Each step is 5 ms plus up to 5 ms more, so 240 to 480 samples at 48000 Hz. Channel 0 gets +1
    // and channel 1 gets -1.
    for (int at = (int) (0.02 * sampleRate); at < stormLength; at += (int) ((0.005 + 0.005 * random.nextDouble()) * sampleRate))
        for (int ch = 0; ch < 2; ++ch)
            input.setSample (ch, at, ch == 0 ? 1.0f : -1.0f);

    // Bursts start near 0.1, 0.25, 0.4 and 0.55 s and last 20 ms each. They overwrite any clicks
    // under them, and the last one still ends inside the storm.
    for (double burst = 0.1; burst < 0.6; burst += 0.15)
        for (int i = 0; i < (int) (0.02 * sampleRate); ++i)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, (int) (burst * sampleRate) + i, random.nextFloat() * 2.0f - 1.0f);

    return input;
}

// All values are parameter texts. A minInterval of 1 and a probability of 1 let the clicks, 5 to
// 10 ms apart, come as fast as they arrive.
const Settings stormSettings { { "latencyMode", "High (1.5 s)" }, { "minInterval", "1" }, { "rsLength", "1400" },
                               { "rsMix", "1" }, { "vsPreset", "Pump" }, { "vsLength", "2000" }, { "vsMix", "1" },
                               { "probability", "1" }, { "mutation", "0" }, { "dynamics", "0.5" } };

struct StormCase
{
    std::string name;
    Settings settings;

    // Lets gtest print a case by its name rather than as raw bytes.
    friend void PrintTo (const StormCase& c, std::ostream* os) { *os << c.name; }
};

// base is taken by value, so stormSettings itself is never changed. The extra pairs follow its
// own.
Settings with (Settings base, const Settings& more)
{
    base.insert (base.end(), more.begin(), more.end());
    return base;
}

struct Pattern
{
    std::string name;
    std::vector<int> sizes;
};

// Gives five fixed sizes, each as a one-entry list. Varying holds 300 sizes from seed 9: each is
// randomly drawn from 1..64 or from 1..4096, so tiny and huge blocks mix.
std::vector<Pattern> patterns()
{
    std::vector<Pattern> all;
    for (const int size : { 1, 7, 64, 256, 1024 })
        all.push_back ({ std::to_string (size), { size } });

    juce::Random random (9);
    Pattern varying { "Varying", {} };
    for (int i = 0; i < 300; ++i)
        varying.sizes.push_back (1 + random.nextInt (random.nextBool() ? 64 : maxBlock));
    all.push_back (varying);
    return all;
}

// Counts exact inequality, so any bit of difference counts. worst is reset first and then holds
// the largest absolute difference. b must have at least a's channels and samples.
int differingSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float& worst)
{
    int count = 0;
    worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            const float d = std::abs (a.getSample (ch, i) - b.getSample (ch, i));
            count += a.getSample (ch, i) != b.getSample (ch, i) ? 1 : 0;
            worst = std::max (worst, d);
        }
    return count;
}

class HostedHitStorm : public testing::TestWithParam<std::pair<StormCase, double>> {};
} // namespace

// Reverb swells and Volume Shape draw nothing at random here: every pattern gives the very
// bits of blocks of 4096.
TEST_P (HostedHitStorm, SameBitsAtEveryBlockPattern)
{
    const auto& [c, sampleRate] = GetParam();
    const auto input = hitStorm (sampleRate);
    const auto reference = render (c.settings, input, { maxBlock }, sampleRate);
    ASSERT_EQ (reference.getNumSamples(), input.getNumSamples());
    // A silent reference would match any silent render, so the output must first be shown to carry
    // sound.
    ASSERT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.1f);

    for (const auto& pattern : patterns())
    {
        SCOPED_TRACE ("blocks of " + pattern.name);
        const auto out = render (c.settings, input, pattern.sizes, sampleRate);
        ASSERT_EQ (out.getNumSamples(), reference.getNumSamples());

        float worst = 0.0f;
        const int differing = differingSamples (out, reference, worst);
        EXPECT_EQ (differing, 0) << "by up to " << worst << "; " << samplesMatch (out, reference).message();
    }
}

INSTANTIATE_TEST_SUITE_P (Storms, HostedHitStorm,
                          testing::ValuesIn ([]
                          {
                              // Two cases times four rates give eight instances, named for example
                              // ReverbAndShape48000.
                              const StormCase cases[] = {
                                  { "ReverbAndShape", with (stormSettings, { { "rsMode", "Reverb" }, { "rsColor", "0.4" },
                                                                            { "rsLoHz", "200" }, { "rsHiHz", "8000" } }) },
                                  { "ShapeAlone", with (stormSettings, { { "rsEnable", "Off" } }) },
                              };
                              std::vector<std::pair<StormCase, double>> all;
                              for (const auto& c : cases)
                                  for (const double sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
                                      all.push_back ({ c, sampleRate });
                              return all;
                          }()),
                          [] (const testing::TestParamInfo<std::pair<StormCase, double>>& param)
                          {
                              return param.param.first.name + std::to_string ((int) param.param.second);
                          });

// Spectral swells draw their phases from a generator seeded anew in every instance. Where two
// instances fed alike agree to the bit, nothing depended on the phases: there every block
// pattern must give those bits too.
TEST (HostedHitStormSpectral, SameBitsWhereThePhasesDoNotReach)
{
    constexpr double sampleRate = 48000.0;
    const auto settings = with (stormSettings, { { "rsMode", "Spectral" }, { "rsHarmony", "Major" } });
    const auto input = hitStorm (sampleRate);
    const auto reference = render (settings, input, { maxBlock }, sampleRate);
    // Renders twice with identical blocks. Where the two agree, the per-instance phase generator
    // left the samples untouched.
    const auto again = render (settings, input, { maxBlock }, sampleRate);
    ASSERT_EQ (reference.getNumSamples(), input.getNumSamples());
    ASSERT_EQ (again.getNumSamples(), input.getNumSamples());

    int settled = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            settled += reference.getSample (ch, i) == again.getSample (ch, i) ? 1 : 0;
    // settled counts over both channels but is compared with a quarter of one channel's length. At
    // 48000 Hz more than 27600 of the 220800 samples must agree.
    ASSERT_GT (settled, input.getNumSamples() / 4);

    for (const auto& pattern : patterns())
    {
        SCOPED_TRACE ("blocks of " + pattern.name);
        const auto out = render (settings, input, pattern.sizes, sampleRate);
        ASSERT_EQ (out.getNumSamples(), reference.getNumSamples());

        int differing = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                if (reference.getSample (ch, i) == again.getSample (ch, i) && out.getSample (ch, i) != reference.getSample (ch, i))
                    ++differing;
        EXPECT_EQ (differing, 0);
    }
}

// Clicks further apart than any hold-off here: a hold-off of 1 ms finds each click once, as
// 100 ms does, so the swells and envelopes are the same to the bit.
TEST (HostedHitStorm, ShortHoldOffFiresEachSparseHitOnce)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        // At 48000 Hz the spacing is 14976 samples. Six clicks from 2400 end at 77280 in a
        // 119808-sample buffer, which leaves the swells room to play out.
        const int spacing = (int) (0.312 * sampleRate);
        juce::AudioBuffer<float> clicks (2, 8 * spacing);
        clicks.clear();
        for (int k = 0; k < 6; ++k)
            for (int ch = 0; ch < 2; ++ch)
                clicks.setSample (ch, (int) (0.05 * sampleRate) + k * spacing, 0.8f);

        const Settings settings { { "latencyMode", "Low (250 ms)" }, { "rsMode", "Reverb" }, { "rsLength", "150" },
                                  { "rsMix", "1" }, { "vsPreset", "Pump" }, { "vsMix", "1" },
                                  { "probability", "1" }, { "mutation", "0" } };

        // Both renders use blocks of 512, so only the hold-off differs between them.
        const auto spaced = render (with (settings, { { "minInterval", "100" } }), clicks, { 512 }, sampleRate);
        const auto dense = render (with (settings, { { "minInterval", "1" } }), clicks, { 512 }, sampleRate);
        ASSERT_EQ (dense.getNumSamples(), spaced.getNumSamples());
        // The output must carry sound, so two silent renders cannot pass as equal.
        ASSERT_GT (spaced.getMagnitude (0, spaced.getNumSamples()), 0.01f);

        float worst = 0.0f;
        EXPECT_EQ (differingSamples (dense, spaced, worst), 0) << "by up to " << worst;
    }
}
