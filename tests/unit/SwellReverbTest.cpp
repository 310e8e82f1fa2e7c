/*
 * Checks SwellReverb, a network of two rows, each with four combs and two allpasses, run per
 * sample by processSample or per block by process. Delay lengths are the 44.1 kHz lengths scaled
 * by the rate and never drop below one sample. The network has no direct path, a mono preparation
 * leaves the second row empty and inert, room size and damping are clamped into fixed ranges, and
 * clear removes all stored energy. The block form must match the per-sample form bit for bit on
 * both the AVX and the SSE paths.
 */
#include "engine/dsp/SwellReverb.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Rounds half away from zero, as in 1116 × 48000 / 44100 = 1214.69, which becomes 1215.
int nearest (double x) { return (int) std::round (x); }

// Prepared as the Reverse Swell prepares it.
void prepareAsModule (SwellReverb& reverb, double rate, int channels)
{
    // Room 0.85 and damping 0.3 map to a comb feedback of 0.9125 and a damping factor of 0.215, as
    // the clamping test shows.
    reverb.prepare (rate, channels);
    reverb.setRoomSize (0.85f);
    reverb.setDamping (0.3f);
}
} // namespace

TEST (SwellReverb, PreparedLengthsFollowTheRate)
{
    // At 48 kHz each 44.1 kHz length is scaled and rounded (1188 becomes 1293). The second row is
    // the first plus 23 samples at 44.1 kHz, which is 25 at 48 kHz. At 10 Hz every length rounds
    // to zero and is held at one.
    struct Case { double rate; int combs[2][4]; int allpasses[2][2]; };
    const Case cases[] = {
        { 44100.0, { { 1116, 1188, 1277, 1356 }, { 1139, 1211, 1300, 1379 } }, { { 556, 441 }, { 579, 464 } } },
        { 48000.0, { { 1215, 1293, 1390, 1476 }, { 1240, 1318, 1415, 1501 } }, { { 605, 480 }, { 630, 505 } } },
        { 10.0,    { { 1, 1, 1, 1 }, { 1, 1, 1, 1 } }, { { 1, 1 }, { 1, 1 } } },   // never below one sample
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SwellReverb reverb;
        reverb.prepare (c.rate, 2);
        ASSERT_EQ (reverb.getNumChannels(), 2);

        for (int row = 0; row < 2; ++row)
        {
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ ((int) reverb.getComb (row, i).buffer.size(), c.combs[row][i]);
                // A freshly prepared comb starts writing at index 0.
                EXPECT_EQ (reverb.getComb (row, i).index, 0);
            }
            for (int i = 0; i < 2; ++i)
                EXPECT_EQ ((int) reverb.getAllpass (row, i).buffer.size(), c.allpasses[row][i]);
        }
    }
}

// The network has no direct path: an impulse first comes out when it returns from the
// shortest comb, which is what leaves the end of every Reverb swell silent.
TEST (SwellReverb, ImpulseIsSilentUntilTheShortestCombReturns)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SwellReverb reverb;
        prepareAsModule (reverb, rate, 2);

        // The first sound of a row comes at its first comb's delay: 1116 or 1139 samples, scaled
        // to the rate.
        const int silent[2] = { nearest (1116.0 * rate / 44100.0), nearest (1139.0 * rate / 44100.0) };

        for (int row = 0; row < 2; ++row)
        {
            SCOPED_TRACE (testing::Message() << "rate " << rate << " row " << row);
            // Each row starts from an empty network, so only the impulse fed at s = 0 is measured.
            reverb.clear();

            int firstNonZero = -1;
            // The scan stops at the first non-zero output, or at 5000 samples, well past any comb
            // delay.
            for (int s = 0; s < 5000 && firstNonZero < 0; ++s)
                if (reverb.processSample (row, s == 0 ? 1.0f : 0.0f) != 0.0f)
                    firstNonZero = s;

            EXPECT_EQ (firstNonZero, silent[row]);
        }
    }
}

TEST (SwellReverb, MonoUsesTheFirstRowOnly)
{
    // Channel counts of zero or below are treated as mono, the same as one.
    for (int channels : { 1, 0, -3 })
    {
        SCOPED_TRACE (channels);
        SwellReverb reverb;
        prepareAsModule (reverb, 48000.0, channels);

        EXPECT_EQ (reverb.getNumChannels(), 1);
        // 1215 is the first comb's length at 48 kHz.
        EXPECT_EQ (reverb.getComb (0, 0).buffer.size(), 1215u);
        EXPECT_TRUE (reverb.getComb (1, 0).buffer.empty());
        EXPECT_TRUE (reverb.getAllpass (1, 1).buffer.empty());

        for (int s = 0; s < 3000; ++s)
        {
            // Rows 1 and -1 give silence for any input, and row 1's comb index stays at 0, so no
            // state is written there.
            ASSERT_EQ (reverb.processSample (1, 1.0f), 0.0f);
            ASSERT_EQ (reverb.processSample (-1, 1.0f), 0.0f);
            // Row 0 is still fed an impulse so that it runs in the meantime.
            reverb.processSample (0, s == 0 ? 1.0f : 0.0f);
        }

        EXPECT_EQ (reverb.getComb (1, 0).index, 0);
    }
}

TEST (SwellReverb, RoomSizeAndDampingAreClamped)
{
    // Feedback is 0.7 + 0.25 × room, clamped to the range 0 to 1, so 0.85 gives 0.9125. The
    // damping factor is 0.05 + 0.55 × damping, so 0.3 gives 0.215 and 1 gives 0.6. NaN maps to the
    // lowest value, as 0 does.
    struct Case { float roomSize; float feedback; float damping; float dampingFactor; };
    const Case cases[] = {
        { -1.0f, 0.7f, -1.0f, 0.05f },
        { 0.0f, 0.7f, 0.0f, 0.05f },
        { 0.85f, 0.9125f, 0.3f, 0.215f },
        { 1.0f, 0.95f, 1.0f, 0.6f },
        { 7.0f, 0.95f, 7.0f, 0.6f },
        { NAN, 0.7f, NAN, 0.05f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.roomSize);
        SwellReverb reverb;
        reverb.prepare (48000.0, 1);   // the second row follows too, whatever the channel count
        reverb.setRoomSize (c.roomSize);
        reverb.setDamping (c.damping);

        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < 4; ++i)
            {
                // Every comb in both rows carries the same feedback and damping.
                EXPECT_FLOAT_EQ (reverb.getComb (row, i).feedback, c.feedback);
                EXPECT_FLOAT_EQ (reverb.getComb (row, i).damping, c.dampingFactor);
            }
    }
}

TEST (SwellReverb, ClearLeavesNoEnergyForTheNextRender)
{
    SwellReverb reverb;
    prepareAsModule (reverb, 48000.0, 2);

    // Feeds 4000 samples of a sine into both rows to fill the delay lines.
    for (int s = 0; s < 4000; ++s)
        for (int ch = 0; ch < 2; ++ch)
            reverb.processSample (ch, std::sin ((float) s * 0.1f));

    reverb.clear();

    // 20000 silent samples, longer than any delay, must all come out exactly zero, so nothing is
    // left anywhere in the network.
    for (int s = 0; s < 20000; ++s)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (reverb.processSample (ch, 0.0f), 0.0f) << "sample " << s;
}

// The block form is the per-sample form run a chunk at a time: the same samples bit for bit,
// across delay-line wraps, blocks of any length, state carried between calls and after a
// clear, with a silent tail, mono and stereo, at rates whose delays are shorter than a chunk;
// on the AVX path (where the machine has it) and the SSE one.
TEST (SwellReverb, BlocksMatchSamplesBitForBit)
{
    // At 8 kHz the combs are about 202 samples long, shorter than a chunk; 192 kHz gives long
    // delays. When avx is false the SSE path is forced.
    struct Case { double rate; int channels; bool avx; };
    const Case cases[] = { { 48000.0, 2, true }, { 44100.0, 1, true }, { 8000.0, 2, true }, { 192000.0, 2, true },
                           { 48000.0, 2, false }, { 8000.0, 2, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " ch, AVX " << c.avx);
        SwellReverb perSample, perBlock;
        prepareAsModule (perSample, c.rate, c.channels);
        prepareAsModule (perBlock, c.rate, c.channels);
        // Only the block reverb switches paths; the per-sample reverb is the reference.
        perBlock.allowAvx (c.avx);

        // A seeded, sparse input with about 30% of its samples non-zero.
        juce::Random random (5);
        // Includes single samples, odd lengths around 256, an empty block, and blocks longer than
        // every delay line, so the lines wrap.
        const int blockLengths[] = { 1, 7, 256, 257, 1000, 5000, 0, 12345 };

        // The second round runs after a clear and with a larger room, so state carried across
        // calls and a reset are both checked.
        for (int round = 0; round < 2; ++round)
        {
            for (int length : blockLengths)
            {
                std::vector<float> rows[2];
                float* channels[2] {};
                for (int ch = 0; ch < c.channels; ++ch)
                {
                    rows[ch].resize ((size_t) length);
                    for (auto& x : rows[ch])
                        x = random.nextFloat() < 0.3f ? random.nextFloat() - 0.5f : 0.0f;
                    channels[ch] = rows[ch].data();
                }

                // Copied before processing, because process writes in place.
                std::vector<float> expected[2] = { rows[0], rows[1] };

                // The second round feeds only the first third and leaves garbage after it,
                // which must read as silence.
                const int fed = round == 0 ? length : length / 3;
                // Samples from fed onward are NaN in the block input but zero in the reference, so
                // process must treat them as silence.
                for (int ch = 0; ch < c.channels; ++ch)
                {
                    std::fill (expected[ch].begin() + fed, expected[ch].end(), 0.0f);
                    std::fill (rows[ch].begin() + fed, rows[ch].end(), std::numeric_limits<float>::quiet_NaN());
                }

                // The reference runs the channels interleaved, one sample at a time.
                for (int s = 0; s < length; ++s)
                    for (int ch = 0; ch < c.channels; ++ch)
                        expected[ch][(size_t) s] = perSample.processSample (ch, expected[ch][(size_t) s]);

                // The first round uses the two-argument form; the second passes the fed count.
                if (round == 0)
                    perBlock.process (channels, length);
                else
                    perBlock.process (channels, length, fed);

                // The length > 0 guard skips memcmp for the empty block.
                for (int ch = 0; ch < c.channels && length > 0; ++ch)
                    ASSERT_EQ (0, std::memcmp (rows[ch].data(), expected[ch].data(), sizeof (float) * (size_t) length))
                        << "block of " << length << ", channel " << ch << ", round " << round;
            }

            // Both reverbs are cleared and given room 0.95, so the second round starts from
            // identical empty states with a different feedback.
            perSample.clear();
            perBlock.clear();
            perSample.setRoomSize (0.95f);
            perBlock.setRoomSize (0.95f);
        }
    }
}
