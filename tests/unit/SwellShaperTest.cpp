/*
 * Checks that SwellShaper applies a curve table and a gain over a swell, interpolating the table
 * across the swell's length. One test computes the expected value of every sample itself and
 * compares it exactly. The others check that shaping in stretches, one shapeUpTo call after
 * another up to a growing end position, gives the same bits and the same total work as a single
 * call. They also check that a non-finite sample at or after the played start ends the shaping
 * after the stretch that found it, and that stop freezes the position so later calls change
 * nothing.
 */
#include "engine/dsp/SwellShaper.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr int tableSize = SwellShaper::tableSize;

// Linear table from 0 at the first entry to 1 at the last, so a sample's shaped value shows
// directly where it fell on the curve.
std::array<float, tableSize> ramp()
{
    std::array<float, tableSize> t {};
    for (int i = 0; i < tableSize; ++i)
        t[(size_t) i] = (float) i / (float) (tableSize - 1);
    return t;
}

// Noise fixed by seed 7, so two Swells of the same length and channel count hold identical
// samples; the resume test depends on this to compare a one-call run with a stretched run.
struct Swell
{
    explicit Swell (int length, int channels = 2)
    {
        juce::Random noise (7);
        for (int ch = 0; ch < channels; ++ch)
        {
            samples.emplace_back ((size_t) length);
            for (auto& x : samples.back())
                x = 2.0f * noise.nextFloat() - 1.0f;
        }
    }

    // Builds fresh pointers into samples on every call; they stay valid only while no channel
    // vector is resized.
    std::vector<float*> io()
    {
        std::vector<float*> p;
        for (auto& s : samples)
            p.push_back (s.data());
        return p;
    }

    std::vector<std::vector<float>> samples;
};
} // namespace

TEST (SwellShaper, CurveAndGainFollowTheTableAtEverySample)
{
    // A flat swell played through a curve: the SSE path and the scalar tail must give the
    // same interpolation, whatever the length's remainder by four.
    const auto table = ramp();
    auto curved = table;
    for (int i = 0; i < tableSize; ++i)
        curved[(size_t) i] = std::sqrt (table[(size_t) i]);

    for (const int length : { 1, 2, 7, 1024, 4099 })
    {
        SCOPED_TRACE (length);
        std::vector<float> flat ((size_t) length, 1.0f);
        float* io[] = { flat.data() };

        SwellShaper shaper;
        shaper.start (48000.0, length, 0.5f, 0.0f, 20.0f, 20000.0f, curved.data());
        // The returned work is eight per sample for this single channel, and one call up to the
        // full length finishes the shaping.
        EXPECT_EQ (shaper.shapeUpTo (io, 1, length, 0), length * 8);
        EXPECT_FALSE (shaper.isShaping());
        EXPECT_EQ (shaper.firstNonFinite(), -1);

        // Maps sample 0 to table entry 0 and the last sample to the last entry; the max keeps the
        // divisor at 1 when the length is 1, so that case reads entry 0 alone.
        const float step = (float) (tableSize - 1) / (float) std::max (length - 1, 1);
        for (int s = 0; s < length; ++s)
        {
            const float t = (float) s * step;
            const int k = std::min ((int) t, tableSize - 1);
            const float f = t - (float) k;
            // The neighbour index is clamped at the table's end, so the final sample uses the last
            // entry with no entry past it.
            const float c = (1.0f - f) * curved[(size_t) k] + f * curved[(size_t) std::min (k + 1, tableSize - 1)];
            // Exact equality: the shaper's SSE and scalar paths must evaluate this same float
            // expression, curve value times the flat input of 1 times the gain of 0.5.
            ASSERT_EQ (flat[(size_t) s], c * 1.0f * 0.5f) << "sample " << s;
        }

        if (length > 1)
        {
            // The last entry of the square-rooted ramp is 1, so the final sample is exactly the
            // gain.
            EXPECT_FLOAT_EQ (flat.back(), 0.5f) << "the table's end next to the hit";
        }
    }
}

TEST (SwellShaper, ResumesAnywhereWithTheSameBits)
{
    struct Case { float color, loHz, hiHz; int channels; };
    const Case cases[] = {
        { 0.0f, 20.0f, 20000.0f, 2 },
        { 0.7f, 20.0f, 20000.0f, 2 },
        { 0.0f, 200.0f, 8000.0f, 1 },
        { 0.5f, 200.0f, 8000.0f, 2 },
    };
    const auto table = ramp();
    constexpr int length = 5000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "colour " << c.color << ", band " << c.loHz << "-" << c.hiHz);
        Swell whole (length, c.channels);
        SwellShaper reference;
        reference.start (96000.0, length, 1.3f, c.color, c.loHz, c.hiHz, table.data());
        // Reference run: one call shapes all 5000 samples of an identically seeded swell.
        reference.shapeUpTo (whole.io().data(), c.channels, length, 0);

        for (const int stretch : { 1, 3, 255, 512, 1001 })
        {
            Swell pieces (length, c.channels);
            SwellShaper shaper;
            shaper.start (96000.0, length, 1.3f, c.color, c.loHz, c.hiHz, table.data());
            int work = 0;
            // Each call moves the end forward by the stretch from wherever the shaper stands,
            // until isShaping turns false.
            while (shaper.isShaping())
                work += shaper.shapeUpTo (pieces.io().data(), c.channels, shaper.position() + stretch, 0);

            // Splitting the work into stretches must not change the total work reported: length ×
            // workPerSample × channels.
            EXPECT_EQ (work, length * shaper.workPerSample() * c.channels);
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ (0, std::memcmp (pieces.samples[(size_t) ch].data(), whole.samples[(size_t) ch].data(),
                                           sizeof (float) * (size_t) length)) << "stretches of " << stretch;
        }
    }
}

TEST (SwellShaper, StopsAtTheFirstNonFinitePlayedSample)
{
    // badAt and channel place an infinity; playedFrom is passed as shapeUpTo's last argument;
    // expected is the index firstNonFinite should report, or -1.
    struct Case { int badAt, channel, playedFrom, expected; };
    const Case cases[] = {
        { 1500, 1, 0, 1500 },
        { 0, 0, 0, 0 },
        { 700, 0, 1000, -1 },      // in the part cut from the start: never played, never checked
        { 2999, 1, 1000, 2999 },
    };
    const auto table = ramp();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.badAt);
        Swell swell (3000);
        swell.samples[(size_t) c.channel][(size_t) c.badAt] = std::numeric_limits<float>::infinity();

        SwellShaper shaper;
        // No band or colour: they would carry the bad sample on into the samples after it.
        shaper.start (48000.0, 3000, 1.0f, 0.0f, 20.0f, 20000.0f, table.data());
        while (shaper.isShaping())
            shaper.shapeUpTo (swell.io().data(), 2, shaper.position() + 512, c.playedFrom);

        EXPECT_EQ (shaper.firstNonFinite(), c.expected);
        // Shaping goes in stretches of 512 and stops after the one that found the bad sample. For
        // example, 1500 / 512 = 2, so position is 3 × 512 = 1536; 0 gives 512; 2999 gives 3072,
        // clamped to the length of 3000.
        EXPECT_EQ (shaper.position(), c.expected < 0 ? 3000 : std::min (3000, (c.expected / 512 + 1) * 512))
            << "the stretch that found it is shaped, nothing after";
    }
}

TEST (SwellShaper, StopEndsTheShapingWhereItStands)
{
    const auto table = ramp();
    Swell swell (2000);
    const auto before = swell.samples;
    SwellShaper shaper;
    EXPECT_FALSE (shaper.isShaping());
    shaper.start (48000.0, 2000, 1.0f, 0.0f, 20.0f, 20000.0f, table.data());
    shaper.shapeUpTo (swell.io().data(), 2, 100, 0);
    shaper.stop();
    // After stop, a call reaching to the end does no work and leaves the position at 100.
    EXPECT_EQ (shaper.shapeUpTo (swell.io().data(), 2, 2000, 0), 0);
    EXPECT_EQ (shaper.position(), 100);
    // Sample 100 is the first one past the shaped part and still holds its original value.
    EXPECT_EQ (swell.samples[0][100], before[0][100]);
}
