#include "engine/dsp/RateScale.h"
#include "engine/dsp/StreamDecimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

// Pushes a stereo tone (the right channel at half the level) in blocks of the given size and
// returns the left channel's outputs that are ready and still held.
std::vector<float> decimateTone (StreamDecimator& d, double rate, double hz, int total, int blockSize)
{
    juce::AudioBuffer<float> block (2, blockSize);
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, 0, n);
        for (int i = 0; i < n; ++i)
        {
            const auto x = (float) std::sin (twoPi * hz * (start + i) / rate);
            part.setSample (0, i, x);
            part.setSample (1, i, 0.5f * x);
        }
        d.push (part);
    }

    const auto first = std::max<juce::int64> (0, d.getOutputsWritten() - d.getRingLength());
    std::vector<float> out ((size_t) (d.getOutputsWritten() - first));
    EXPECT_TRUE (d.read (0, first, (int) out.size(), out.data()));
    return out;
}
} // namespace

TEST (StreamDecimator, FactorKeepsSwellsAtOrBelow96kHz)
{
    const struct { double rate; int factor; } cases[] = {
        { 8000.0, 1 }, { 44100.0, 1 }, { 48000.0, 1 }, { 88200.0, 1 }, { 96000.0, 1 },
        { 176400.0, 2 }, { 192000.0, 2 }, { 384000.0, 4 }, { 768000.0, 8 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (RateScale::swellRenderFactor (c.rate), c.factor) << c.rate;
}

// What is heard passes unchanged and in time: each output is the input at its own sample;
// what would fold back into the audible band when the rate is divided is gone.
TEST (StreamDecimator, PassesTheAudibleBandAndStopsWhatWouldFoldIntoIt)
{
    for (const double rate : { 176400.0, 192000.0, 384000.0, 768000.0 })
    {
        SCOPED_TRACE (rate);
        const int factor = RateScale::swellRenderFactor (rate);
        const double newRate = rate / factor;

        for (const double hz : { 100.0, 5000.0, 20000.0 })
        {
            SCOPED_TRACE (hz);
            StreamDecimator d;
            d.prepare (2, factor, 1 << 16);
            const auto out = decimateTone (d, rate, hz, (int) (0.1 * rate), 512);
            float worst = 0.0f;
            for (size_t m = 100; m < out.size(); ++m)
                worst = std::max (worst, std::abs (out[m] - (float) std::sin (twoPi * hz * (double) m * factor / rate)));
            EXPECT_LT (worst, 0.003f);   // within 0.03 dB, and in phase
        }

        // 10 kHz once folded.
        StreamDecimator d;
        d.prepare (2, factor, 1 << 16);
        const auto out = decimateTone (d, rate, newRate - 10000.0, (int) (0.1 * rate), 512);
        float peak = 0.0f;
        for (size_t m = 100; m < out.size(); ++m)
            peak = std::max (peak, std::abs (out[m]));
        EXPECT_LT (peak, 0.001f);   // 60 dB down
    }
}

TEST (StreamDecimator, SameOutputsWhateverTheBlockSize)
{
    constexpr double rate = 384000.0;
    std::vector<std::vector<float>> results;
    for (const int blockSize : { 1, 7, 64, 4096 })
    {
        StreamDecimator d;
        d.prepare (2, 4, 1 << 14);
        results.push_back (decimateTone (d, rate, 3000.0, 20000, blockSize));
    }
    for (size_t k = 1; k < results.size(); ++k)
        EXPECT_EQ (results[k], results[0]);
}

TEST (StreamDecimator, ReadsOnlyWhatIsReadyAndStillHeld)
{
    StreamDecimator d;
    d.prepare (2, 2, 100);
    ASSERT_TRUE (d.isActive());
    decimateTone (d, 192000.0, 1000.0, 1000, 1000);

    const auto written = d.getOutputsWritten();
    EXPECT_EQ (written, (1000 - 1 - d.getLookAhead()) / 2 + 1);

    std::vector<float> dest (10, 7.0f);
    EXPECT_FALSE (d.read (0, written - 5, 10, dest.data()));   // not ready yet
    EXPECT_FALSE (d.read (0, written - 101, 10, dest.data())); // left the ring
    EXPECT_EQ (dest[0], 7.0f);
    EXPECT_TRUE (d.read (0, written - 100, 10, dest.data()));
    EXPECT_TRUE (d.read (1, written - 10, 10, dest.data()));

    d.reset();
    EXPECT_EQ (d.getOutputsWritten(), 0);

    StreamDecimator off;
    off.prepare (2, 1, 100);
    EXPECT_FALSE (off.isActive());
    decimateTone (off, 48000.0, 1000.0, 1000, 100);
    EXPECT_EQ (off.getOutputsWritten(), 0);
}

// A non-finite input sample is silence; it must not spread over the filter's length.
TEST (StreamDecimator, NonFiniteInputIsSilence)
{
    StreamDecimator d;
    d.prepare (1, 2, 1000);
    juce::AudioBuffer<float> block (1, 200);
    block.clear();
    block.setSample (0, 50, std::numeric_limits<float>::quiet_NaN());
    block.setSample (0, 60, std::numeric_limits<float>::infinity());
    d.push (block);

    std::vector<float> out ((size_t) d.getOutputsWritten());
    ASSERT_TRUE (d.read (0, 0, (int) out.size(), out.data()));
    for (const float x : out)
        EXPECT_EQ (x, 0.0f);
}

// Where dividing the rate would fold an input into the audible band (within 20 kHz of a
// multiple of the new rate), the filter's response at its worst such frequency, found by
// sweeping every band that folds, and a tone there through the decimator itself. The floors
// are what the filter holds (README): its transition band ends at 0.8 of the new rate, so
// the worst lies where the first band begins, an input that lands on 20 kHz.
TEST (StreamDecimator, WorstFoldBackAtEachFactor)
{
    const struct { double rate; int factor; double floorDb; } cases[] = {
        { 176400.0, 2, 66.3 }, { 192000.0, 2, 68.5 },
        { 352800.0, 4, 65.6 }, { 384000.0, 4, 70.5 },
        { 705600.0, 8, 65.7 }, { 768000.0, 8, 70.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        StreamDecimator d;
        d.prepare (2, c.factor, 1 << 16);
        ASSERT_EQ (d.getFactor(), c.factor);

        const auto& h = d.getTaps();
        const double centre = (double) (h.size() - 1) / 2.0;
        const auto gainAt = [&] (double hz)
        {
            double sum = 0.0;
            for (size_t j = 0; j < h.size(); ++j)
                sum += h[j] * std::cos (twoPi * hz / c.rate * ((double) j - centre));
            return std::abs (sum);
        };

        const double newRate = c.rate / c.factor;
        double worstHz = 0.0, worstGain = 0.0, worstBelow16k = 0.0;

        for (int k = 1; k <= c.factor / 2; ++k)
            for (double landing = -20000.0; landing <= 20000.0; landing += 25.0)
            {
                const double hz = k * newRate + landing;
                if (hz > c.rate / 2.0)
                    continue;
                const double gain = gainAt (hz);
                if (gain > worstGain)
                {
                    worstGain = gain;
                    worstHz = hz;
                }
                if (std::abs (landing) <= 16000.0)
                    worstBelow16k = std::max (worstBelow16k, gain);
            }

        const double worstDb = -20.0 * std::log10 (worstGain);
        EXPECT_GE (worstDb, c.floorDb) << "at " << worstHz << " Hz";
        EXPECT_NEAR (newRate - worstHz, 20000.0, 2000.0) << "the worst lies where the first folding band begins";
        EXPECT_GE (-20.0 * std::log10 (worstBelow16k), 70.0) << "what lands below 16 kHz";

        // The tone at the worst frequency, through the decimator: the same level.
        const auto out = decimateTone (d, c.rate, worstHz, (int) (0.05 * c.rate), 512);
        float peak = 0.0f;
        for (size_t m = 100; m < out.size(); ++m)
            peak = std::max (peak, std::abs (out[m]));
        EXPECT_NEAR (juce::Decibels::gainToDecibels (peak), -worstDb, 0.5) << "at " << worstHz << " Hz";
    }
}
