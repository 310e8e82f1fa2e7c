#include "ProcessorTestSupport.h"
#include "support/BufferPeak.h"

#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

using namespace orbo_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// Loud noise bursts every 9000 samples over a quiet floor: each burst fires both modules.
juce::AudioBuffer<float> hits (int length, juce::int64 seed = 3)
{
    juce::AudioBuffer<float> out (2, length);
    juce::Random random (seed);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            out.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * ((i % 9000) < 60 ? 0.9f : 0.001f));

    return out;
}

juce::AudioBuffer<float> run (OrboAudioProcessor& p, const juce::AudioBuffer<float>& input, int block = blockSize)
{
    auto output = input;
    juce::AudioBuffer<float> piece (output.getNumChannels(), block);
    juce::MidiBuffer midi;

    for (int start = 0; start < output.getNumSamples(); start += block)
    {
        const int n = juce::jmin (block, output.getNumSamples() - start);
        piece.setSize (output.getNumChannels(), n, false, false, true);

        for (int c = 0; c < output.getNumChannels(); ++c)
            piece.copyFrom (c, 0, output, c, start, n);

        p.processBlock (piece, midi);

        for (int c = 0; c < output.getNumChannels(); ++c)
            output.copyFrom (c, start, piece, c, 0, n);
    }

    return output;
}

// Both modules fire on every burst: swells up to 1.4 s long, envelopes of 2 s.
void fireEverything (OrboAudioProcessor& p, int latencyMode, int rsMode)
{
    setValue (p, ParamIDs::latencyMode, (float) latencyMode);
    setValue (p, ParamIDs::rsMode, (float) rsMode);
    setValue (p, ParamIDs::threshold, -50.0f);
    setValue (p, ParamIDs::sensitivity, 1.0f);
    setValue (p, ParamIDs::rsLength, 1400.0f);
    setValue (p, ParamIDs::rsMix, 1.0f);
    setValue (p, ParamIDs::vsLength, 2000.0f);
    setValue (p, ParamIDs::vsMix, 1.0f);
}
} // namespace

// A host stops processing (transport stop, a jump) and starts again: nothing heard or
// detected before the stop may come out after it, and from there on the processor plays
// as one just prepared.
TEST (ProcessorLifecycle, ResetForgetsEverythingBeforeItAndKeepsSettings)
{
    struct Case { int latencyMode; int rsMode; int playedBefore; };
    const Case cases[] = {
        { 2, 0, 48000 },   // High latency, reverb swells: a full delay line and swells pending
        { 2, 1, 30000 },   // spectral swells, stopped in the middle of the delay
        { 0, 0, 40000 },   // Low latency: swells and envelopes already playing
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "latency mode " << c.latencyMode << ", swell mode " << c.rsMode
                                         << ", " << c.playedBefore << " samples before the stop");
        OrboAudioProcessor p;
        fireEverything (p, c.latencyMode, c.rsMode);
        p.prepareToPlay (rate, blockSize);
        const int latency = p.getLatencySamples();

        run (p, hits (c.playedBefore));
        ASSERT_GT (p.rsTriggerCounter.load(), 0);
        ASSERT_GT (p.outputLevel.load(), 0.0f);
        p.heldNotes[60] = true;

        p.reset();

        EXPECT_EQ (p.getLatencySamples(), latency);
        EXPECT_EQ (p.dryDelay.currentLatency.load(), latency);
        EXPECT_EQ (value (p, ParamIDs::rsLength), 1400.0f);
        EXPECT_EQ (p.inputLevel.load(), 0.0f);
        EXPECT_EQ (p.outputLevel.load(), 0.0f);
        EXPECT_FALSE (p.heldNotes[60]);

        // Longer than the delay, the longest swell and the longest envelope together.
        juce::AudioBuffer<float> silence (2, latency + 4 * (int) rate);
        silence.clear();
        const float peak = peakOf (run (p, silence));
        EXPECT_EQ (peak, 0.0f) << juce::Decibels::gainToDecibels (peak, -200.0f) << " dBFS after the restart";
    }
}

TEST (ProcessorLifecycle, AfterARestartTheSameInputPlaysAsOnAFreshInstance)
{
    // A reset, and a host that activates the instance again without deactivating it.
    const std::pair<const char*, std::function<void (OrboAudioProcessor&)>> restarts[] = {
        { "reset", [] (OrboAudioProcessor& p) { p.reset(); } },
        { "prepared again", [] (OrboAudioProcessor& p) { p.prepareToPlay (rate, blockSize); } },
    };

    for (const auto& [name, restart] : restarts)
    {
        SCOPED_TRACE (name);

        // Reverb swells draw no random numbers with full probability and no mutation, so two
        // instances that start alike play alike to the sample.
        OrboAudioProcessor used, fresh;
        fireEverything (used, 1, 0);
        fireEverything (fresh, 1, 0);
        used.prepareToPlay (rate, blockSize);
        fresh.prepareToPlay (rate, blockSize);

        run (used, hits (70000, 11), 333);
        restart (used);

        const auto input = hits (100000);
        const auto expected = run (fresh, input);
        ASSERT_GT (fresh.rsTriggerCounter.load(), 5);

        const auto actual = run (used, input);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (actual.getSample (c, i), expected.getSample (c, i)) << "channel " << c << " sample " << i;
    }
}

// A host that activates the instance again without deactivating it (no release, no reset)
// prepares it a second time: that preparation starts from silence like the first, whatever
// the look-ahead, swells, envelopes and detector held.
TEST (ProcessorLifecycle, PreparingAgainPlaysNothingFromBefore)
{
    struct Case { int latencyMode; int rsMode; int playedBefore; double rateAgain; int blockAgain; };
    const Case cases[] = {
        { 2, 0, 48000, rate, blockSize },         // same rate and block size: nothing is reallocated
        { 2, 1, 30000, rate, blockSize },         // spectral swells pending
        { 0, 0, 40000, rate, 64 },                // swells and envelopes playing; another block size
        { 1, 1, 40000, 44100.0, blockSize },      // another rate
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "latency mode " << c.latencyMode << ", swell mode " << c.rsMode
                                         << ", prepared again at " << c.rateAgain << " Hz, " << c.blockAgain);
        OrboAudioProcessor p;
        fireEverything (p, c.latencyMode, c.rsMode);
        p.prepareToPlay (rate, blockSize);

        run (p, hits (c.playedBefore));
        ASSERT_GT (p.rsTriggerCounter.load(), 0);
        ASSERT_GT (p.vsTriggerCounter.load(), 0);

        p.prepareToPlay (c.rateAgain, c.blockAgain);
        const int latency = p.getLatencySamples();

        // Longer than the delay, the longest swell and the longest envelope together.
        juce::AudioBuffer<float> silence (2, latency + 4 * (int) c.rateAgain);
        silence.clear();
        const float peak = peakOf (run (p, silence, c.blockAgain));
        EXPECT_EQ (peak, 0.0f) << juce::Decibels::gainToDecibels (peak, -200.0f) << " dBFS after preparing again";
    }
}


// A rate no device runs at leaves the processor unprepared: audio passes unchanged with no
// latency, whatever ran before, and a sane rate afterwards prepares it as usual.
TEST (ProcessorLifecycle, ImpossibleRatesLeaveItUnpreparedPassingAudioThrough)
{
    const double refused[] = {
        0.0, -0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::denorm_min(), 1.0, 7999.0, 768001.0, 1.0e12,
        std::numeric_limits<double>::max(),
    };

    for (const double badRate : refused)
    {
        for (const bool preparedBefore : { false, true })
        {
            SCOPED_TRACE (testing::Message() << badRate << " Hz" << (preparedBefore ? " after 48 kHz" : ""));
            OrboAudioProcessor p;
            fireEverything (p, 2, 0);
            setValue (p, ParamIDs::outputGain, 6.0f);   // any processing would show

            if (preparedBefore)
            {
                p.prepareToPlay (rate, blockSize);
                run (p, hits (20000));
            }

            const int historyBefore = p.dryDelay.getHistoryLength();

            EXPECT_NO_THROW (p.prepareToPlay (badRate, blockSize));
            EXPECT_EQ (p.getLatencySamples(), 0);
            EXPECT_EQ (p.dryDelay.currentLatency.load(), 0);
            EXPECT_EQ (p.getMaxLatency(), 0);
            EXPECT_EQ (p.dryDelay.getHistoryLength(), historyBefore) << "nothing sized for it";

            const auto input = hits (30000, 5);
            const auto output = run (p, input);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_EQ (output.getSample (c, i), input.getSample (c, i)) << "channel " << c << " sample " << i;

            p.releaseResources();
            p.prepareToPlay (44100.0, blockSize);
            EXPECT_EQ (p.getLatencySamples(), 66150);

            juce::AudioBuffer<float> impulse (2, 66150 + 100);
            impulse.clear();
            impulse.setSample (0, 10, 0.5f);
            setValue (p, ParamIDs::rsMix, 0.0f);
            setValue (p, ParamIDs::vsMix, 0.0f);
            setValue (p, ParamIDs::outputGain, 0.0f);
            const auto delayed = run (p, impulse);
            EXPECT_EQ (delayed.getSample (0, 66160), 0.5f);
            EXPECT_EQ (peakOf (delayed), 0.5f);
        }
    }
}

// The edges of the range a device can run at prepare normally.
TEST (ProcessorLifecycle, RatesAtTheEdgesOfTheRangePrepare)
{
    for (const double edge : { 8000.0, 768000.0 })
    {
        SCOPED_TRACE (edge);
        OrboAudioProcessor p;
        setValue (p, ParamIDs::latencyMode, 0.0f);
        p.prepareToPlay (edge, blockSize);
        EXPECT_EQ (p.getLatencySamples(), (int) (edge / 4));
        EXPECT_EQ (p.getMaxLatency(), (int) (edge * 1.5));
    }
}
