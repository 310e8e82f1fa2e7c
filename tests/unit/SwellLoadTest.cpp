#include "bench/SwellLoad.h"
#include "tools/DrumLoop.h"

#include <gtest/gtest.h>

// The benchmarks' load has to be what they claim: every hit of the loop fires a swell, and
// the swells are heard, at each rate they are timed at and in both modes.
TEST (SwellLoad, BenchmarkedLoopFiresAndRendersSwells)
{
    for (const auto setting : swell_load::settings)
    {
        const auto loop = drumloop::synthesise (2, setting.rate, 2, 120.0);

        for (const float mode : { 0.0f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << setting.rate << " Hz, mode " << mode);
            double swellEnergy = 0.0;
            int fired = 0, onsets = 0;
            std::vector<float> withSwells;

            for (const bool enabled : { true, false })
            {
                OrboAudioProcessor p;
                p.prepareToPlay (setting.rate, setting.blockSize);
                swell_load::configure (p, mode, true);
                swell_load::setParameter (p, ParamIDs::rsEnable, enabled ? 1.0f : 0.0f);
                swell_load::setParameter (p, ParamIDs::vsEnable, 0.0f);

                juce::AudioBuffer<float> block (2, setting.blockSize);
                juce::MidiBuffer midi;
                std::vector<float> out;

                for (int start = 0; start + setting.blockSize <= loop.getNumSamples(); start += setting.blockSize)
                {
                    for (int c = 0; c < 2; ++c)
                        block.copyFrom (c, 0, loop, c, start, setting.blockSize);
                    p.processBlock (block, midi);
                    out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + setting.blockSize);
                }

                if (enabled)
                {
                    fired = p.rsTriggerCounter.load();
                    onsets = p.onsetCounter.load();
                    withSwells = out;
                }
                else
                {
                    for (size_t i = 0; i < out.size(); ++i)
                        swellEnergy += (double) (withSwells[i] - out[i]) * (withSwells[i] - out[i]);
                }
            }

            // Two bars of eighths and more: a hit at least every quarter second.
            EXPECT_GE (onsets, 8);
            EXPECT_EQ (fired, onsets);
            EXPECT_GT (swellEnergy, 1.0e-3);
        }
    }
}

// The cut load really cuts: some of its swells lose their start for lack of room.
TEST (SwellLoad, CutLoadCutsSwells)
{
    for (const auto setting : swell_load::settings)
    {
        SCOPED_TRACE (setting.rate);
        const auto loop = drumloop::synthesise (2, setting.rate, 2, 120.0);
        OrboAudioProcessor p;
        p.prepareToPlay (setting.rate, setting.blockSize);
        swell_load::configure (p, 0.0f, true, true);

        juce::AudioBuffer<float> block (2, setting.blockSize);
        juce::MidiBuffer midi;
        int cut = 0;

        for (int start = 0; start + setting.blockSize <= loop.getNumSamples(); start += setting.blockSize)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, loop, c, start, setting.blockSize);
            p.processBlock (block, midi);

            for (int v = 0; v < ReverseSwell::numVoices; ++v)
            {
                const auto& voice = p.reverseSwell.getVoice (v);
                if (voice.startDelay != SwellVoice::idleDelay && voice.position == 0 && voice.offset > 0)
                    ++cut;
            }
        }

        EXPECT_GT (cut, 0);
    }
}
