/*
 * Checks a multichannel delay line that keeps a ring of past input and delays each block by an
 * adjustable latency. A helper pushes a signed ramp through the line one block at a time, so every
 * output sample shows which input it came from. The tests compare that output with t + 1 - latency
 * across block sizes, a latency change between blocks, direct history reads, reset, unprepared and
 * empty use, and repeated preparation. An unprepared line leaves a block as it was, so prepare
 * must run before process for anything to be delayed.
 */
#include "engine/dsp/LatencyDelayLine.h"

#include <gtest/gtest.h>

namespace
{
// Feeds a running ramp (1, 2, 3, ...) through the line in blocks of the given size and
// returns the output, so that output[t] == t + 1 - latency once the line has filled.
std::vector<float> runRamp (LatencyDelayLine& line, int channels, int total, int blockSize)
{
    std::vector<float> out;
    juce::AudioBuffer<float> block (channels, blockSize);
    int t = 0;

    while (t < total)
    {
        const int n = std::min (blockSize, total - t);
        // The last block is shorter when total is not a multiple of blockSize; avoiding
        // reallocation keeps the same storage across these resizes.
        block.setSize (channels, n, false, false, true);

        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < n; ++j)
                block.setSample (c, j, (float) (t + j + 1) * (c == 0 ? 1.0f : -1.0f));

        line.process (block);

        for (int j = 0; j < n; ++j)
        {
            out.push_back (block.getSample (0, j));
            if (channels > 1)
            {
                // Only channel 1 is compared. The check runs at every sample, inside each test
                // that calls the helper.
                EXPECT_EQ (block.getSample (1, j), -block.getSample (0, j));
            }
        }

        t += n;
    }

    return out;
}
} // namespace

TEST (LatencyDelayLine, DelaysExactlyAtAnyBlockSize)
{
    struct Case { int maxLatency; int latency; int blockSize; int channels; };
    // The cases cover one-sample blocks, a latency of 1 with a huge block, a latency equal to the
    // maximum, and a block size that shares no factor with the ring.
    const Case cases[] = {
        { 100, 100, 1, 1 }, { 100, 37, 64, 2 }, { 100, 1, 8192, 2 },
        { 10, 10, 20000, 1 },   // block longer than the whole ring
        { 500, 250, 333, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "latency " << c.latency << " block " << c.blockSize);
        LatencyDelayLine line;
        line.prepare (c.channels, c.maxLatency);
        line.currentLatency = c.latency;

        // The ring holds maxLatency + extraHistory samples, so total is three whole rings and the
        // write position wraps at least twice. This tests wrapping in the middle of a block as
        // well as at block edges.
        const int total = 3 * (c.maxLatency + LatencyDelayLine::extraHistory);
        const auto out = runRamp (line, c.channels, total, c.blockSize);

        for (int t = 0; t < total; ++t)
            ASSERT_EQ (out[(size_t) t], t < c.latency ? 0.0f : (float) (t + 1 - c.latency)) << "t " << t;
    }
}

TEST (LatencyDelayLine, LatencyChangeBetweenBlocksJumpsInHistory)
{
    LatencyDelayLine line;
    line.prepare (1, 1000);
    line.currentLatency = 1000;
    runRamp (line, 1, 5000, 500);   // inputs 1..5000

    // The latency drops from 1000 to 10 and nothing refills the line. The first sample of the next
    // block comes straight from history: the input at t = 4990, whose value is 4991, even though
    // the new block holds only zeros.
    line.currentLatency = 10;
    juce::AudioBuffer<float> block (1, 4);
    block.clear();
    line.process (block);
    EXPECT_EQ (block.getSample (0, 0), 4991.0f);   // arrived 10 samples before it
}

TEST (LatencyDelayLine, ReadHistoryAndReset)
{
    LatencyDelayLine line;
    line.prepare (2, 16);
    const int len = line.getHistoryLength();
    ASSERT_EQ (len, 16 + LatencyDelayLine::extraHistory);

    // Writing len + 5 samples in blocks of 7 wraps the ring by 5, so the newest value is len + 5
    // and values 1 to 5 have been overwritten.
    runRamp (line, 2, len + 5, 7);
    EXPECT_EQ (line.readHistory (0, 1), (float) (len + 5));
    EXPECT_EQ (line.readHistory (1, 1), -(float) (len + 5));
    EXPECT_EQ (line.readHistory (0, len), 6.0f);   // the oldest sample, at writePosition
    // Ages longer than the ring wrap around, so age 2 x len lands on the same slot as age len.
    EXPECT_EQ (line.readHistory (0, 2 * len), line.readHistory (0, len));
    // A channel outside the prepared range, above or below, reads as silence and does not fault.
    EXPECT_EQ (line.readHistory (2, 1), 0.0f);
    EXPECT_EQ (line.readHistory (-1, 1), 0.0f);

    line.reset();
    EXPECT_EQ (line.getWritePosition(), 0);
    // Every 101st age is sampled, enough to cover the ring after reset.
    for (int age = 1; age <= len; age += 101)
        EXPECT_EQ (line.readHistory (0, age), 0.0f);
    // The test never set the latency, yet it still reads 16, the maxLatency given to prepare,
    // after reset.
    EXPECT_EQ (line.currentLatency.load(), 16);
}

TEST (LatencyDelayLine, EmptyBlocksAndUnpreparedLineAreHarmless)
{
    LatencyDelayLine unprepared;
    juce::AudioBuffer<float> block (2, 32);
    block.setSample (0, 3, 0.5f);
    unprepared.process (block);
    unprepared.reset();
    unprepared.reset();
    EXPECT_EQ (block.getSample (0, 3), 0.5f);
    EXPECT_EQ (unprepared.readHistory (0, 1), 0.0f);

    LatencyDelayLine line;
    line.prepare (1, 8);
    juce::AudioBuffer<float> empty (1, 0);
    // A zero-length block must not move the write position.
    line.process (empty);
    EXPECT_EQ (line.getWritePosition(), 0);
}

// A preparation starts from silence, also one with the same dimensions (a host activating
// again without deactivating first): nothing taken in before it is heard or read after it.
TEST (LatencyDelayLine, PrepareStartsFromSilence)
{
    struct Case { int channels; int maxLatency; };
    // These cases prepare again with the same size, with more channels, and with a longer maximum
    // latency.
    const Case again[] = { { 1, 8 }, { 2, 8 }, { 1, 9 } };

    for (const auto& c : again)
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, latency " << c.maxLatency);
        LatencyDelayLine line;
        line.prepare (1, 8);
        // 100 ramp samples fill the one-channel history with non-zero values, so any value that
        // survives preparation would show up.
        runRamp (line, 1, 100, 10);
        ASSERT_NE (line.readHistory (0, 1), 0.0f);

        line.prepare (c.channels, c.maxLatency);
        EXPECT_EQ (line.getSamplesWritten(), 0);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int age = 1; age <= line.getHistoryLength(); ++age)
                ASSERT_EQ (line.readHistory (ch, age), 0.0f) << "channel " << ch << " age " << age;

        // A silent block as long as the whole history would bring back any old sample at any
        // latency up to that length.
        juce::AudioBuffer<float> silence (c.channels, line.getHistoryLength());
        silence.clear();
        line.process (silence);
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (silence.getMagnitude (ch, 0, silence.getNumSamples()), 0.0f);
    }
}
