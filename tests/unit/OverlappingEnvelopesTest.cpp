#include "ProcessorTestSupport.h"
#include "support/BufferPeak.h"

#include "engine/Parameters.h"
#include "tools/DrumLoop.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orbo_test;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency = 12000; // the low latency mode at 48 kHz
constexpr int pump = 1;

enum class Input { clicks, noise, drumLoop };

juce::AudioBuffer<float> makeInput (Input kind, int seconds)
{
    const int n = (int) rate * seconds;

    if (kind == Input::drumLoop)
        return drumloop::synthesise (2, rate, seconds / 2, 120.0);

    juce::AudioBuffer<float> b (2, n);
    b.clear();
    juce::Random random (7);

    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample (c, i, kind == Input::noise ? random.nextFloat() * 2.0f - 1.0f
                                                    : (i % 12000 == 0 ? 1.0f : 0.0f));   // 4 per second

    return b;
}

} // namespace

// Hits closer together than the envelope is long: overlapping Pump envelopes (gain up to 2)
// may boost no more than one of them does, however many overlap; before, their product reached
// +26 dB on clicks and +106 dB on noise hit every hop.
TEST (OverlappingEnvelopes, BoostStaysWithinOneEnvelope)
{
    struct Case
    {
        const char* name;
        Input input;
        float minIntervalMs, mutation, intensity, mix;
    };

    const Case cases[] = {
        { "0 dBFS clicks, 4 per second",              Input::clicks,   100.0f, 0.0f, 1.0f,  1.0f },
        { "full-scale noise, Min Interval 1 ms",      Input::noise,      1.0f, 0.0f, 1.0f,  1.0f },
        { "drum loop",                                Input::drumLoop, 100.0f, 0.0f, 1.0f,  1.0f },
        { "noise, half intensity",                    Input::noise,      1.0f, 0.0f, 0.5f,  1.0f },
        { "noise, half mix",                          Input::noise,      1.0f, 0.0f, 1.0f,  0.5f },
        { "clicks, full mutation (one envelope 2.4)", Input::clicks,   100.0f, 1.0f, 1.0f,  1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        OrboAudioProcessor p;
        setValue (p, ParamIDs::latencyMode, 0.0f);
        setValue (p, ParamIDs::rsEnable, 0.0f);
        setValue (p, ParamIDs::minInterval, c.minIntervalMs);
        setValue (p, ParamIDs::mutation, c.mutation);
        setValue (p, ParamIDs::vsPreset, (float) pump);
        setValue (p, ParamIDs::vsLength, 2000.0f);
        setValue (p, ParamIDs::vsIntensity, c.intensity);
        setValue (p, ParamIDs::vsMix, c.mix);
        p.prepareToPlay (rate, 512);

        const auto input = makeInput (c.input, 8);
        juce::AudioBuffer<float> io (2, input.getNumSamples() + latency);
        io.clear();
        for (int ch = 0; ch < 2; ++ch)
            io.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());

        juce::MidiBuffer midi;
        for (int start = 0; start < io.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), 2, start,
                                            juce::jmin (512, io.getNumSamples() - start));
            p.processBlock (block, midi);
        }

        ASSERT_GT (p.onsetCounter.load(), 10);

        // One envelope's largest gain: a curve point of 2 at the deepest per-hit depth (1 with
        // no mutation, 1.4 with full mutation), scaled by intensity and mix.
        const float oneEnvelope = 1.0f + (1.0f + 0.4f * c.mutation) * c.intensity * c.mix;
        const float inputPeak = peakOf (input);
        const float outputPeak = peakOf (io);

        EXPECT_LE (outputPeak, inputPeak * oneEnvelope * 1.0001f)
            << juce::Decibels::gainToDecibels (outputPeak) << " dBFS out of "
            << juce::Decibels::gainToDecibels (inputPeak) << " dBFS in";
    }
}
