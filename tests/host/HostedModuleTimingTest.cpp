#include "HostedOrbo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

const char* const modeTexts[] = { "Low (250 ms)", "Medium (600 ms)", "High (1.5 s)" };
constexpr int latencies[] = { 12000, 28800, 72000 };

// The detector analyses every 256th sample pushed since preparation (samples 255, 511, ...).
// A hit at 256 q + 55 first enters an analysis 200 samples before its end, where the window
// already weighs it at a third, far above the default -24 dB threshold: that analysis, at
// sample hit + 200, accepts it and finds the hit's own sample as the peak.
constexpr int hitAt = 256 * 8 + 55;
constexpr int detectedAt = hitAt + 200;

// The output sample on which an onset is heard: the peak's own position plus the latency,
// whatever block the peak lay in.
int onsetOutputSample (int latency)
{
    return latency + hitAt;
}

std::unique_ptr<HostedOrbo> start (int blockSize, int mode)
{
    auto orbo = HostedOrbo::load (rate, blockSize);

    if (orbo != nullptr)
        orbo->setText ("latencyMode", modeTexts[mode]);

    return orbo;
}

std::string caseName (int blockSize, int mode)
{
    return "Block" + std::to_string (blockSize) + "Mode" + std::to_string (mode);
}
} // namespace

//==============================================================================
struct VolumeShapeCase
{
    int blockSize;
    int mode;

    friend void PrintTo (const VolumeShapeCase& c, std::ostream* os)
    {
        *os << "blocks of " << c.blockSize << ", " << modeTexts[c.mode];
    }
};

class HostedVolumeShapeTiming : public testing::TestWithParam<VolumeShapeCase> {};

// Channel 0 carries a lone full-scale click, channel 1 a steady carrier far too quiet to
// trigger anything: the carrier comes out multiplied by exactly the gain the envelope applies.
TEST_P (HostedVolumeShapeTiming, DuckStartsOnTheOnsetsOutputSample)
{
    const auto c = GetParam();
    const int latency = latencies[c.mode];
    const int length = 9600; // the default 200 ms
    constexpr float carrier = 0.001f;

    auto orbo = start (c.blockSize, c.mode);
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    orbo->setText ("vsPreset", "Duck");
    orbo->setText ("vsIntensity", "1");
    orbo->setText ("vsMix", "1");
    orbo->setText ("rsMix", "0");
    orbo->prepare();
    ASSERT_TRUE (orbo->waitForLatency (latency)) << "reported " << orbo->plugin().getLatencySamples();

    const int onset = onsetOutputSample (latency);
    const int total = latency + detectedAt + length + 16;

    juce::AudioBuffer<float> input (2, total);
    input.clear();
    input.setSample (0, hitAt, 1.0f);
    juce::FloatVectorOperations::fill (input.getWritePointer (1), carrier, total);

    const auto out = orbo->process (input);
    const auto* click = out.getReadPointer (0);
    const auto* gain = out.getReadPointer (1);

    // The click itself comes through untouched: the envelope is at unity when it sounds.
    for (int m = 0; m < total; ++m)
        ASSERT_EQ (click[m], m == hitAt + latency ? 1.0f : 0.0f) << "channel 0, sample " << m;

    for (int m = 0; m < latency; ++m)
        ASSERT_EQ (gain[m], 0.0f) << "sample " << m << ", before the delayed carrier";

    for (int m = latency; m <= onset; ++m)
        ASSERT_EQ (gain[m], carrier) << "sample " << m << ", onset heard at " << onset;

    EXPECT_LT (gain[onset + 1], carrier) << "the decline starts right after the onset's sample";

    for (int m = onset + 1; m <= onset + length / 2; ++m)
        ASSERT_LE (gain[m], gain[m - 1]) << "sample " << m << ", still ducking";

    EXPECT_LT (gain[onset + length / 2], 1.0e-4f * carrier) << "the middle of the duck";
    EXPECT_LT (gain[onset + length - 1], carrier) << "the envelope's last sample";
    EXPECT_EQ (gain[onset + length], carrier) << "unity once the envelope has ended";
}

INSTANTIATE_TEST_SUITE_P (
    BlockSizesAndLatencies, HostedVolumeShapeTiming,
    testing::ValuesIn ([]
    {
        std::vector<VolumeShapeCase> cases;
        for (const int blockSize : { 1, 37, 256, 4096, 10000 })
            for (const int mode : { 0, 1, 2 })
                cases.push_back ({ blockSize, mode });
        return cases;
    }()),
    [] (const testing::TestParamInfo<VolumeShapeCase>& param)
    {
        return caseName (param.param.blockSize, param.param.mode);
    });

//==============================================================================
struct ReverseSwellCase
{
    int rsMode;
    int blockSize;
    int mode;
    int lengthMs;

    friend void PrintTo (const ReverseSwellCase& c, std::ostream* os)
    {
        *os << (c.rsMode == 0 ? "Reverb" : "Spectral") << ", blocks of " << c.blockSize << ", "
            << modeTexts[c.mode] << ", " << c.lengthMs << " ms";
    }
};

class HostedReverseSwellTiming : public testing::TestWithParam<ReverseSwellCase> {};

// A 100 ms decaying noise burst after silence, its first sample the peak: whatever comes out
// before the hit's delayed dry signal is the swell alone.
TEST_P (HostedReverseSwellTiming, SwellEndsJustBeforeTheOnset)
{
    const auto c = GetParam();
    const int latency = latencies[c.mode];
    // A swell never outlasts the latency, and starts no sooner than 20 ms after the last of
    // the 60 ms it is made of has arrived; one that does not fit is made as long as that leaves.
    const int asked = juce::jmin ((int) std::lround (c.lengthMs * rate * 0.001), latency);
    const int swellLength = juce::jmin (asked, latency - (2880 - 1) - 960);

    auto orbo = start (c.blockSize, c.mode);
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    orbo->setText ("rsMode", c.rsMode == 0 ? "Reverb" : "Spectral");
    orbo->setText ("rsLength", juce::String (c.lengthMs));
    orbo->setText ("rsMix", "1");
    orbo->setText ("vsMix", "0");
    orbo->prepare();
    ASSERT_TRUE (orbo->waitForLatency (latency)) << "reported " << orbo->plugin().getLatencySamples();

    const int onset = onsetOutputSample (latency);
    const int total = latency + detectedAt + 2048;

    juce::AudioBuffer<float> input (2, total);
    input.clear();
    juce::Random random (99);

    for (int j = 0; j < 4800; ++j)
    {
        const float v = j == 0 ? 1.0f
                               : 0.8f * (random.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) j / 1200.0f);
        input.setSample (0, hitAt + j, v);
        input.setSample (1, hitAt + j, v);
    }

    const auto out = orbo->process (input);
    const auto dry = delayed (input, latency);

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (testing::Message() << "channel " << ch << ", onset heard at " << onset);
        const auto* o = out.getReadPointer (ch);
        const auto* d = dry.getReadPointer (ch);

        // Nothing before the swell, which never outlasts the latency...
        for (int m = 0; m < onset - swellLength; ++m)
            ASSERT_EQ (o[m], 0.0f) << "sample " << m << ", before the swell";

        // ...and nothing but the dry signal from the onset's output sample on.
        for (int m = onset; m < total; ++m)
            ASSERT_EQ (o[m], d[m]) << "sample " << m << ", after the swell";

        int first = -1, last = -1;
        float peak = 0.0f;

        for (int m = onset - swellLength; m < onset; ++m)
        {
            if (o[m] != d[m])
            {
                first = first < 0 ? m : first;
                last = m;
            }

            if (m < hitAt + latency)
                peak = juce::jmax (peak, std::abs (o[m]));
        }

        // "Bloom" rises from exactly 0, so the swell's first sample is silent and the next one
        // is not, whether it is as long as asked or as long as it has room for.
        EXPECT_EQ (first, onset - swellLength + 1);

        // The reverb has no direct path: its first output comes back from the shortest comb,
        // so a reverb swell played backwards ends in that much silence. A spectral swell
        // fades out to exactly 0 on its last sample.
        const int silentTail = c.rsMode == 0 ? (int) std::lround ((ch == 0 ? 1116 : 1139) * rate / 44100.0) : 1;
        EXPECT_EQ (last, onset - 1 - silentTail);
        EXPECT_GT (peak, 0.05f) << "a solid swell";
    }
}

INSTANTIATE_TEST_SUITE_P (
    ModesBlockSizesAndLatencies, HostedReverseSwellTiming,
    testing::ValuesIn ([]
    {
        std::vector<ReverseSwellCase> cases;
        for (const int rsMode : { 0, 1 })
        {
            for (const int blockSize : { 1, 37, 512, 10000 })
                for (const int mode : { 0, 1, 2 })
                    cases.push_back ({ rsMode, blockSize, mode, 500 });

            // The longest swell asked for, held to the shortest look-ahead.
            for (const int blockSize : { 37, 10000 })
                cases.push_back ({ rsMode, blockSize, 0, 1400 });
        }
        return cases;
    }()),
    [] (const testing::TestParamInfo<ReverseSwellCase>& param)
    {
        const auto& c = param.param;
        return std::string (c.rsMode == 0 ? "Reverb" : "Spectral") + caseName (c.blockSize, c.mode)
               + "Length" + std::to_string (c.lengthMs);
    });
