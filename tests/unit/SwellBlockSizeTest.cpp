/*
 * Renders a synthesised drum loop through a processor set up for spectral swells, first in
 * 8192-sample blocks as the reference, then with fixed and randomly varying block sizes, and
 * requires every output sample to match the reference within 1e-5. Each render builds a fresh
 * processor, sets its parameters before prepareToPlay, then seeds both modules' generators.
 */
#include "ProcessorTestSupport.h"

#include "engine/Parameters.h"
#include "tools/DrumLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace orbo_test;

// Spectral swells draw random phases; with the modules' generators seeded alike, the same
// input gives the same output sample for sample whatever the host's block sizes.
TEST (SwellBlockSize, SpectralSwellsAreTheSameAtEveryBlockSize)
{
    constexpr double rate = 48000.0;
    constexpr int maxBlock = 8192;
    constexpr int latency = 72000;

    const auto loop = drumloop::synthesise (2, rate, 1, 120.0);
    // The loop is followed by latency plus 4800 samples of silence, so output delayed by up to
    // latency still falls inside the buffer, which is as long as the input.
    juce::AudioBuffer<float> input (2, loop.getNumSamples() + latency + 4800);
    input.clear();
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, 0, loop, ch, 0, loop.getNumSamples());

    const auto render = [&] (const std::vector<int>& blockSizes)
    {
        OrboAudioProcessor p;
        setValue (p, ParamIDs::latencyMode, 2.0f);
        setValue (p, ParamIDs::rsMode, 1.0f);
        setValue (p, ParamIDs::rsMix, 1.0f);
        setValue (p, ParamIDs::rsLength, 1400.0f);
        setValue (p, ParamIDs::rsHarmony, 5.0f);
        setValue (p, ParamIDs::rsColor, 0.3f);
        setValue (p, ParamIDs::vsMix, 0.8f);
        p.prepareToPlay (rate, maxBlock);
        // Seeding after prepareToPlay means every render's generators start the first block from
        // the same state.
        p.reverseSwell.getRandom().setSeed (42);
        p.volumeShape.getRandom().setSeed (43);

        juce::AudioBuffer<float> out (2, input.getNumSamples()), block (2, maxBlock);
        juce::MidiBuffer midi;
        for (int start = 0, k = 0, n = 0; start < input.getNumSamples(); start += n, ++k)
        {
            // Sizes cycle through the list by k; the last block is cut to what remains of the
            // input.
            n = std::min (blockSizes[(size_t) k % blockSizes.size()], input.getNumSamples() - start);
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, start, n);
            p.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, n);
        }
        return out;
    };

    const auto reference = render ({ maxBlock });
    // Energy before latency samples proves the comparison covers the swells themselves, not only
    // the delayed dry signal.
    ASSERT_GT (reference.getMagnitude (0, latency), 0.01f) << "swells before the first hit is heard";

    juce::Random random (3);
    std::vector<int> varying;
    for (int i = 0; i < 300; ++i)
        varying.push_back (1 + random.nextInt (random.nextBool() ? 64 : 4096));

    for (const auto& sizes : std::vector<std::vector<int>> { { 1 }, { 32 }, { 64 }, { 256 }, { 512 }, { 1000 }, { 4096 }, varying })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << sizes[0] << (sizes.size() > 1 ? " and more" : ""));
        const auto out = render (sizes);

        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (out.getSample (ch, i) - reference.getSample (ch, i)));
        EXPECT_LE (worst, 1.0e-5f);
    }
}
