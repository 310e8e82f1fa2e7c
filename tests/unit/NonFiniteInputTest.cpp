#include "ProcessorTestSupport.h"

#include "engine/Parameters.h"
#include "tools/DrumLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orbo_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 12000; // the low latency mode at 48 kHz
constexpr int analysisWindow = 1024;

// Inside the first kick of the second bar, just after its attack.
constexpr int burstStart = 96000 + 100;
constexpr int burstLength = 300;
constexpr int burstEnd = burstStart + burstLength;

enum class Burst { nan, infinities };

struct Case
{
    const char* name;
    Burst burst;
    int rsMode;
    bool band;
    int blockSize;
};

struct Run
{
    juce::AudioBuffer<float> output;
    int onsetsWhenRecovered = 0; // counted once the detector's window is clear of the burst
    int onsetsAtEnd = 0;
    float inputLevel = 0.0f;
    float outputLevel = 0.0f;
};

Run process (const Case& c, const juce::AudioBuffer<float>& input)
{
    OrboAudioProcessor p;
    setValue (p, ParamIDs::latencyMode, 0.0f);
    setValue (p, ParamIDs::rsMode, (float) c.rsMode);
    setValue (p, ParamIDs::rsMix, 1.0f);

    if (c.band)
    {
        setValue (p, ParamIDs::vsLoHz, 200.0f);
        setValue (p, ParamIDs::vsHiHz, 5000.0f);
        setValue (p, ParamIDs::rsLoHz, 200.0f);
        setValue (p, ParamIDs::rsHiHz, 5000.0f);
    }

    p.prepareToPlay (rate, c.blockSize);

    Run run;
    run.output.makeCopyOf (input);
    run.onsetsWhenRecovered = -1;
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += c.blockSize)
    {
        const int n = juce::jmin (c.blockSize, input.getNumSamples() - start);
        juce::AudioBuffer<float> block (run.output.getArrayOfWritePointers(), 2, start, n);
        p.processBlock (block, midi);

        if (run.onsetsWhenRecovered < 0 && start + n >= burstEnd + analysisWindow)
            run.onsetsWhenRecovered = p.onsetCounter.load();
    }

    run.onsetsAtEnd = p.onsetCounter.load();
    run.inputLevel = p.inputLevel.load();
    run.outputLevel = p.outputLevel.load();
    p.releaseResources();
    return run;
}

testing::AssertionResult allFinite (const juce::AudioBuffer<float>& buffer, int ch, int from, int to)
{
    const auto afterBurst = [] (int m) { return m - (burstEnd + latency); };

    for (int m = from; m < to; ++m)
    {
        if (! std::isfinite (buffer.getSample (ch, m)))
        {
            int last = m;
            while (last + 1 < to && ! std::isfinite (buffer.getSample (ch, last + 1)))
                ++last;

            return testing::AssertionFailure()
                   << "samples " << m << ".." << last << " are not finite, " << afterBurst (m) << ".."
                   << afterBurst (last) << " samples after the burst's last sample came out";
        }
    }

    return testing::AssertionSuccess();
}
} // namespace

// A burst of non-finite input passes through the delay like any other input, but it must
// leave nothing behind: no filter, reverb, swell or detector state that keeps the output or
// the detection broken once the input is finite again.
TEST (NonFiniteInput, OutputAndDetectionRecover)
{
    std::vector<Case> cases;

    for (const auto burst : { Burst::nan, Burst::infinities })
        for (const int rsMode : { 0, 1 })
            for (const bool band : { true, false })
                for (const int blockSize : { 256, 4096 })
                    cases.push_back ({ burst == Burst::nan ? "NaN" : "+-inf", burst, rsMode, band, blockSize });

    const auto clean = drumloop::synthesise (2, rate, 3, 120.0);
    const int total = clean.getNumSamples();
    ASSERT_GT (total, burstEnd + latency + 4 * analysisWindow);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.name << " burst, " << (c.rsMode == 0 ? "Reverb" : "Spectral")
                                         << ", " << (c.band ? "target band" : "full band") << ", blocks of "
                                         << c.blockSize);

        juce::AudioBuffer<float> input;
        input.makeCopyOf (clean);

        for (int i = burstStart; i < burstEnd; ++i)
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, i, c.burst == Burst::nan ? std::numeric_limits<float>::quiet_NaN()
                                                              : (i + ch) % 2 == 0 ? std::numeric_limits<float>::infinity()
                                                                                  : -std::numeric_limits<float>::infinity());

        const auto withBurst = process (c, input);
        const auto reference = process (c, clean);

        // Finite before the burst is heard, and again at the latest one analysis window after
        // the last of it has come out.
        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE (testing::Message() << "channel " << ch);
            EXPECT_TRUE (allFinite (withBurst.output, ch, 0, burstStart + latency));
            EXPECT_TRUE (allFinite (withBurst.output, ch, burstEnd + latency + analysisWindow, total));
        }

        // Later hits are detected as they are without the burst.
        const int later = withBurst.onsetsAtEnd - withBurst.onsetsWhenRecovered;
        const int laterWithout = reference.onsetsAtEnd - reference.onsetsWhenRecovered;
        EXPECT_GT (laterWithout, 10);
        EXPECT_GE (later, laterWithout - 1);

        // The meters show the finite signal again rather than sticking at the burst.
        EXPECT_TRUE (std::isfinite (withBurst.inputLevel));
        EXPECT_TRUE (std::isfinite (withBurst.outputLevel));
    }
}
