#include "AllocationCounter.h"

#include "engine/dsp/ReverseSwell.h"

#include <gtest/gtest.h>

// Everything the audio thread calls, in both modes, with every voice busy and stolen,
// with a chord, a band, the colour sweep and an installed table, allocates nothing.
TEST (ReverseSwellAllocation, AudioThreadCallsAllocateNothing)
{
    for (int channels : { 1, 2 })
    {
        ReverseSwell swell;
        swell.prepare (48000.0, channels, 72000);

        LatencyDelayLine history;
        history.prepare (channels, 72000);
        juce::AudioBuffer<float> block (channels, 512);
        juce::Random noise (1);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, noise.nextFloat() - 0.5f);

        std::array<bool, 128> held {};
        held[50] = held[57] = held[62] = true;
        std::array<float, 1024> table;
        table.fill (0.5f);
        swell.installCurveTable (table.data(), 2);

        juce::AudioBuffer<float> out (channels, 512), io (channels, 512);
        std::size_t allocations = 0, releases = 0;

        for (int blockIndex = 0; blockIndex < 40; ++blockIndex)
        {
            const float mode = (float) (blockIndex % 2);
            allocation_counter::ScopedAllocationCount count;

            swell.setParameters ({ 1.0f, 2.0f, 1400.0f, 0.5f, 0.8f, 100.0f, 9000.0f, mode, 0.6f, 8.0f,
                                   0.9f, 0.4f, 0.5f, held });
            // A hit whose capture has all arrived renders at once; the others wait for their
            // material over the following, quieter blocks.
            for (int ch = 0; ch < channels; ++ch)
                io.copyFrom (ch, 0, block, ch, 0, 512);
            for (int onset = 0; onset < (blockIndex % 10 < 4 ? 3 : 0); ++onset)
                swell.trigger (onset * 170 - (blockIndex % 3 == 0 ? 2900 : 0), 72000, 512, 1.2f, 0.3f, 0.9f, history, io);
            swell.renderCaptured (history, io);
            history.process (io);

            out.clear();
            swell.mixVoices (out);
            allocations += count.allocations();
            releases += count.releases();
        }

        EXPECT_EQ (allocations, 0u) << channels << " channels";
        EXPECT_EQ (releases, 0u) << channels << " channels";
    }
}
