#include "HostedOrbo.h"

#include "tools/DrumLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <vector>

// The same music gives the same hits at every sample rate, each placed on its peak.
namespace
{
const char* const lowLatency = "Low (250 ms)";

int latencyAt (double rate)
{
    return (int) std::lround (0.25 * rate);
}

// Band-limited upsampling by a whole factor: each new sample is the sum of the input's under
// a Blackman-Harris-windowed sinc cut at the input's Nyquist frequency, so that every
// factor-th sample is the input's own.
juce::AudioBuffer<float> upsample (const juce::AudioBuffer<float>& x, int factor)
{
    if (factor == 1)
        return x;

    constexpr int halfWidth = 48;   // input samples each side
    constexpr double cutoff = 1.0;
    const double pi = juce::MathConstants<double>::pi;

    const int n = x.getNumSamples();
    juce::AudioBuffer<float> y (x.getNumChannels(), n * factor);

    // One table of taps per phase of the output sample between two input samples.
    std::vector<std::vector<double>> taps ((size_t) factor, std::vector<double> (2 * halfWidth));
    for (int phase = 0; phase < factor; ++phase)
        for (int j = 0; j < 2 * halfWidth; ++j)
        {
            const double t = (double) phase / factor - (double) (j - halfWidth + 1);   // in input samples
            const double sinc = t == 0.0 ? cutoff : std::sin (pi * cutoff * t) / (pi * t);
            const double u = t / (halfWidth + 1);
            const double w = std::abs (u) >= 1.0 ? 0.0
                           : 0.35875 + 0.48829 * std::cos (pi * u) + 0.14128 * std::cos (2.0 * pi * u)
                                 + 0.01168 * std::cos (3.0 * pi * u);
            taps[(size_t) phase][(size_t) j] = sinc * w;
        }

    for (int ch = 0; ch < x.getNumChannels(); ++ch)
    {
        const float* in = x.getReadPointer (ch);
        float* out = y.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
            for (int phase = 0; phase < factor; ++phase)
            {
                double sum = 0.0;
                const auto& h = taps[(size_t) phase];
                for (int j = 0; j < 2 * halfWidth; ++j)
                {
                    const int k = i + j - halfWidth + 1;
                    if (k >= 0 && k < n)
                        sum += in[k] * h[(size_t) j];
                }
                out[i * factor + phase] = (float) sum;
            }
    }

    return y;
}

std::unique_ptr<HostedOrbo> duckingOrbo (double rate)
{
    auto orbo = HostedOrbo::load (rate, 512);
    if (orbo == nullptr)
        return orbo;

    orbo->setText ("latencyMode", lowLatency);
    orbo->setText ("vsPreset", "Duck");
    orbo->setText ("vsLength", "50");
    orbo->setText ("vsIntensity", "1");
    orbo->setText ("vsMix", "1");
    orbo->setText ("rsMix", "0");
    return orbo;
}

// The input samples whose hits Volume Shape answered: its envelope leaves unity on the sample
// after a hit's peak is heard, and the input comes through untouched everywhere else.
std::vector<int> duckedHits (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& dry,
                             int channel, int latency, int quietRun)
{
    std::vector<int> hits;
    int lastDucked = -quietRun - 1;
    const auto* o = out.getReadPointer (channel);
    const auto* d = dry.getReadPointer (channel);

    for (int m = 0; m < out.getNumSamples(); ++m)
    {
        if (o[m] == d[m])
            continue;
        if (m - lastDucked > quietRun)
            hits.push_back (m - 1 - latency);
        lastDucked = m;
    }
    return hits;
}

//==============================================================================
struct LoopCase
{
    double baseRate;
    int factor;

    friend void PrintTo (const LoopCase& c, std::ostream* os)
    {
        *os << c.baseRate << " Hz material at " << c.baseRate * c.factor << " Hz";
    }
};

struct LoopHits
{
    std::vector<int> events;      // index of the eighth each fired hit belongs to
    std::vector<double> timesMs;  // where it was placed
    std::vector<float> levels;    // the magnitude of the sample it was placed on
    int missedPeaks = 0;          // hits placed after a larger sample of their own attack
};

// Four bars of the drum loop at 120 bpm, written at the base rate and upsampled; which of its
// 32 eighths (where every hit of the loop starts) fire, and where. A hit's peak is the largest
// sample of its attack that the detector has heard when it decides: a kick's next half-wave
// can be as large, and comes too late to count.
LoopHits loopHits (const LoopCase& c)
{
    const double rate = c.baseRate * c.factor;
    const int latency = latencyAt (rate);
    const auto loop = upsample (drumloop::synthesise (2, c.baseRate, 4, 120.0), c.factor);

    juce::AudioBuffer<float> input (2, loop.getNumSamples() + latency);
    input.clear();
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, 0, loop, ch, 0, loop.getNumSamples());

    auto orbo = duckingOrbo (rate);
    if (orbo == nullptr)
    {
        ADD_FAILURE() << HostedOrbo::loadError();
        return {};
    }
    orbo->prepare();
    const auto out = orbo->process (input);
    const auto hits = duckedHits (out, delayed (input, latency), 0, latency, (int) (0.02 * rate));

    LoopHits result;
    const double eighth = 0.25 * rate;
    for (const int hit : hits)
    {
        const int event = juce::jlimit (0, 31, (int) std::floor (hit / eighth + 0.1));
        const int start = (int) std::lround (event * eighth);

        for (int i = start; i < hit; ++i)
            if (std::abs (input.getSample (0, i)) > std::abs (input.getSample (0, std::max (hit, 0))))
            {
                ++result.missedPeaks;
                break;
            }

        result.events.push_back (event);
        result.timesMs.push_back (1000.0 * hit / rate);
        result.levels.push_back (std::abs (input.getSample (0, std::max (hit, 0))));
    }
    return result;
}

class HostedSampleRateHits : public testing::TestWithParam<LoopCase> {};

TEST_P (HostedSampleRateHits, SameHitsOnTheirPeaksAsAtTheMaterialsRate)
{
    const auto c = GetParam();

    static std::map<double, LoopHits> references;
    if (references.count (c.baseRate) == 0)
        references[c.baseRate] = loopHits ({ c.baseRate, 1 });
    const auto& reference = references[c.baseRate];

    const auto hits = loopHits (c);
    RecordProperty ("hits", (int) hits.events.size());
    RecordProperty ("referenceHits", (int) reference.events.size());

    EXPECT_GE (reference.events.size(), 28u);
    EXPECT_EQ (reference.missedPeaks, 0);
    EXPECT_EQ (hits.missedPeaks, 0);
    ASSERT_EQ (hits.events, reference.events);

    // Every hit within 1 ms of where it lies at the material's rate, unless the finer sampling
    // finds a larger peak between that rate's samples (a hat's noise peaks near its Nyquist
    // frequency), which is then the truer peak.
    double worst = 0.0;
    int moved = 0;
    for (size_t i = 0; i < hits.events.size(); ++i)
    {
        const double error = std::abs (hits.timesMs[i] - reference.timesMs[i]);
        worst = std::max (worst, error);
        if (error <= 1.0)
            continue;
        ++moved;
        EXPECT_GE (hits.levels[i], reference.levels[i]) << "hit on eighth " << hits.events[i] << ", " << error << " ms away";
    }
    RecordProperty ("worstMs", juce::String (worst, 3).toStdString());
    RecordProperty ("movedToLargerPeaks", moved);
}

INSTANTIATE_TEST_SUITE_P (Resampled, HostedSampleRateHits,
                          testing::Values (LoopCase { 48000.0, 2 }, LoopCase { 48000.0, 4 },
                                           LoopCase { 44100.0, 2 }, LoopCase { 44100.0, 4 }),
                          [] (const testing::TestParamInfo<LoopCase>& param)
                          {
                              return "From" + std::to_string ((int) param.param.baseRate) + "Times"
                                     + std::to_string (param.param.factor);
                          });

//==============================================================================
class HostedClickPlacement : public testing::TestWithParam<double> {};

// Channel 0 carries full-scale clicks at every phase of the detector's hop, channel 1 a steady
// carrier far too quiet to trigger: the carrier's duck starts on the sample after each click
// is heard, at every rate.
TEST_P (HostedClickPlacement, DuckStartsRightAfterTheClick)
{
    const double rate = GetParam();
    const int latency = latencyAt (rate);
    constexpr float carrier = 0.001f;
    constexpr int clicks = 24;
    const int spacing = (int) (0.3 * rate);

    auto orbo = duckingOrbo (rate);
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    orbo->setText ("threshold", "-40");
    orbo->prepare();

    juce::AudioBuffer<float> input (2, (clicks + 1) * spacing + latency);
    input.clear();
    juce::FloatVectorOperations::fill (input.getWritePointer (1), carrier, input.getNumSamples());

    // 13 samples apart in phase: every phase of any hop up to 24 * 13 samples is met.
    std::vector<int> expected;
    for (int k = 0; k < clicks; ++k)
    {
        expected.push_back ((k + 1) * spacing + 13 * k);
        input.setSample (0, expected.back(), 1.0f);
    }

    const auto out = orbo->process (input);
    const auto hits = duckedHits (out, delayed (input, latency), 1, latency, spacing / 2);

    int worst = 0;
    for (size_t k = 0; k < std::min (hits.size(), expected.size()); ++k)
        worst = std::max (worst, std::abs (hits[k] - expected[k]));
    RecordProperty ("worstErrorSamples", worst);

    ASSERT_EQ (hits.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ (hits[k], expected[k]) << "click " << k;
}

INSTANTIATE_TEST_SUITE_P (Rates, HostedClickPlacement,
                          testing::Values (8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0),
                          [] (const testing::TestParamInfo<double>& param)
                          {
                              return "At" + std::to_string ((int) param.param);
                          });
} // namespace
