/*
 * Checks that the stepped renders, ReverbRender and FreezeRender, produce bit for bit what a
 * one-shot computation of the same swell produces. Each render is prepared, started with the
 * capture and the output buffers, then driven by runToEnd, which calls step until isRendering goes
 * false and checks that workLeft falls with every step. The freeze render must also be levelled
 * with applyLevel before it matches. Stopping a render part way through leaves it idle with no
 * work left.
 */
#include "engine/dsp/FreezeRender.h"
#include "engine/dsp/ReverbRender.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using ChannelBuffers = std::array<std::vector<float>, 2>;

// Builds two channels of seeded noise decaying with a 400-sample time constant, so every run and
// every reference sees the same capture.
ChannelBuffers noiseCapture (int n)
{
    ChannelBuffers c;
    juce::Random noise (5);
    for (auto& ch : c)
    {
        ch.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
            ch[(size_t) i] = (2.0f * noise.nextFloat() - 1.0f) * std::exp (-(float) i / 400.0f);
    }
    return c;
}

// Steps a render to its end; the work it reports left must fall by what each step did.
template <typename Render>
void runToEnd (Render& render)
{
    // Caps the loop at 100000 steps so a render that never finishes fails instead of hanging.
    int steps = 0;
    while (render.isRendering())
    {
        const int before = render.workLeft();
        const int done = render.step();
        ASSERT_GT (done, 0);
        // Each step must cut the reported work by at least one; the max keeps the bound at zero
        // rather than below it.
        ASSERT_LE (render.workLeft(), std::max (0, before - 1));
        ASSERT_LT (++steps, 100000);
    }
    EXPECT_EQ (render.workLeft(), 0);
}
} // namespace

TEST (ReverbRender, StepsMakeTheReversedReverbOfTheCaptureMirrored)
{
    struct Case { int n, length; };
    // Covers an output longer than the capture, one shorter (only the newest 1000 of 2880 samples
    // matter), a tiny capture, and nothing captured.
    const Case cases[] = { { 2880, 20000 }, { 2880, 1000 }, { 100, 300 }, { 0, 700 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.n << " captured, " << c.length << " long");
        // With n of zero a one-sample buffer is still passed, though zero samples are declared
        // captured.
        const auto captured = noiseCapture (std::max (c.n, 1));
        ChannelBuffers out;
        for (auto& ch : out)
            ch.assign ((size_t) c.length, 123.0f);   // whatever was there before is overwritten

        ReverbRender render;
        render.prepare (48000.0, 2);
        EXPECT_FALSE (render.isRendering());
        render.start (captured, c.n, out, c.length, 0.8f);
        // Work is counted as workUnits per output sample per channel, for example 20000 ×
        // workUnits × 2 for the first case.
        EXPECT_EQ (render.workLeft(), c.length * ReverbRender::workUnits * 2);
        runToEnd (render);

        // The capture newest first, then silence, through the reverb in one go.
        SwellReverb reference;
        reference.prepare (48000.0, 2);
        // The reference uses damping 0.3 and the room size 0.8 that was passed to start.
        reference.setDamping (0.3f);
        reference.setRoomSize (0.8f);
        ChannelBuffers expected;
        for (int ch = 0; ch < 2; ++ch)
        {
            expected[(size_t) ch].assign ((size_t) c.length, 0.0f);
            // Input sample i is capture sample n-1-i, so the newest sample goes in first; past
            // min(n, length) the input is silence.
            for (int i = 0; i < std::min (c.n, c.length); ++i)
                expected[(size_t) ch][(size_t) i] = captured[(size_t) ch][(size_t) (c.n - 1 - i)];
        }
        float* channels[] = { expected[0].data(), expected[1].data() };
        reference.process (channels, c.length);

        // The output is read back to front: out[length-1-i] must equal the reference's sample i,
        // so the render ends with the reverb's first sample.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.length; ++i)
                ASSERT_EQ (out[(size_t) ch][(size_t) (c.length - 1 - i)], expected[(size_t) ch][(size_t) i])
                    << "channel " << ch << ", sample " << i;
    }
}

TEST (FreezeRender, StepsThenLevelMakeTheFreezesOwnRender)
{
    struct Case { int channels, n, length, intervalCount; juce::int64 seed; };
    // Stereo long, mono with one interval, and a short capture with all eight intervals and a
    // negative seed.
    const Case cases[] = { { 2, 2880, 30000, 3, 42 }, { 1, 2880, 5000, 1, 7 }, { 2, 500, 2049, 8, -3 } };
    const float intervals[8] = { 0.0f, 4.0f, 7.0f, 12.0f, -12.0f, 19.0f, 24.0f, 5.0f };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, " << c.length << " long");
        SpectralFreeze freeze;
        freeze.prepare (48000.0, c.channels);
        const auto captured = noiseCapture (c.n);

        ChannelBuffers out, expected;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            out[(size_t) ch].assign ((size_t) c.length, 0.0f);
            expected[(size_t) ch].assign ((size_t) c.length, 0.0f);
        }

        juce::Random random (c.seed);
        // The reference draws from a Random seeded with c.seed; the stepped render gets only the
        // seed and must reproduce the same draws.
        freeze.render (captured, c.n, intervals, c.intervalCount, random, c.length, expected);

        FreezeRender render;
        render.prepare (freeze, c.channels);
        EXPECT_FALSE (render.isRendering());
        render.start (captured, c.n, intervals, c.intervalCount, c.seed, out, c.length);
        // Analysis work is, per channel, analysisFrames plus copyFrames for each interval, scaled
        // by the hop size and workUnits and rounded; output work is added per sample per channel.
        const double analysis = c.channels * (FreezeRender::analysisFrames + c.intervalCount * FreezeRender::copyFrames);
        EXPECT_EQ (render.workLeft(), std::lround (analysis * freeze.getHopSize() * FreezeRender::workUnits)
                                      + c.length * FreezeRender::workUnits * c.channels);
        runToEnd (render);

        // Levelled in stretches, as the shaping takes them.
        for (int from = 0; from < c.length; from += 1000)
            render.applyLevel (from, std::min (c.length, from + 1000));

        // Compared with memcmp so that any difference in bits, even one that compares equal as a
        // float, fails.
        for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ (0, std::memcmp (out[(size_t) ch].data(), expected[(size_t) ch].data(), sizeof (float) * (size_t) c.length))
                << "channel " << ch;
    }
}

// After one step and stop, the render is idle, reports no work, and a further step does nothing
// and returns 0.
TEST (SwellRender, StopAbandonsARender)
{
    const auto captured = noiseCapture (2880);
    ChannelBuffers out;
    for (auto& ch : out)
        ch.assign (10000, 0.0f);

    ReverbRender reverb;
    reverb.prepare (48000.0, 2);
    reverb.start (captured, 2880, out, 10000, 0.7f);
    reverb.step();
    reverb.stop();
    EXPECT_FALSE (reverb.isRendering());
    EXPECT_EQ (reverb.workLeft(), 0);
    EXPECT_EQ (reverb.step(), 0);

    SpectralFreeze engine;
    engine.prepare (48000.0, 2);
    FreezeRender freeze;
    freeze.prepare (engine, 2);
    // The freeze render is started and stopped after one step, like the reverb render above.
    freeze.start (captured, 2880, nullptr, 1, 1, out, 10000);
    freeze.step();
    freeze.stop();
    EXPECT_FALSE (freeze.isRendering());
    EXPECT_EQ (freeze.workLeft(), 0);
    EXPECT_EQ (freeze.step(), 0);
}
