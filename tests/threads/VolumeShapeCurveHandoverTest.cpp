#include "engine/dsp/VolumeShape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
constexpr int blockSize = 256;

// Installed tables hold one value that also names their choice: choice / 4 plus a serial
// in the fraction, always within the gain range 0..2.
float valueFor (int choice, int serial) { return (float) choice * 0.25f + (float) (serial % 200) * 0.001f + 0.0005f; }
int choiceOf (float value)              { return (int) std::floor (value * 4.0f); }

// One block as the processor runs it, on a constant input of 1 with a fresh envelope from
// the first sample, so the output is the curve itself.
void runBlock (VolumeShape& vs, int preset, juce::AudioBuffer<float>& block)
{
    vs.resetSlots();
    vs.setParameters ({ 1.0f, (float) preset, 50.0f, 1.0f, 1.0f, 20.0f, 20000.0f, 1.0f, 0.0f, 0.0f });
    vs.trigger (0, 0, 1.0f, 0.5f, 1.0f);

    for (int c = 0; c < block.getNumChannels(); ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, blockSize);
    vs.process (block);
}
} // namespace

// The message thread installs tables while the audio thread runs blocks and changes its
// template choice now and then. Every block must run on one whole table, either an installed
// one together with its own choice or the analytic template of the parameter's choice.
TEST (VolumeShapeCurveHandover, EveryBlockUsesOneWholeTableWithItsChoice)
{
    // Reference outputs of the seven templates, rendered on this thread alone.
    std::array<std::vector<float>, VolumeShape::numTemplates> templateOutput, templateTable;
    {
        VolumeShape reference;
        reference.prepare (48000.0);
        juce::AudioBuffer<float> block (1, blockSize);
        for (int t = 0; t < VolumeShape::numTemplates; ++t)
        {
            runBlock (reference, t, block);
            templateOutput[(size_t) t].assign (block.getReadPointer (0), block.getReadPointer (0) + blockSize);
            templateTable[(size_t) t].assign (reference.getCurveTable(), reference.getCurveTable() + VolumeShape::tableSize);
        }
    }

    VolumeShape vs;
    vs.prepare (48000.0);

    std::atomic<int> audioPreset { 0 };
    std::atomic<bool> stop { false };

    std::thread installer ([&]
    {
        juce::Random random (3);
        std::vector<float> table (VolumeShape::tableSize);
        for (int serial = 0; ! stop.load(); ++serial)
        {
            // Mostly for the choice in force, sometimes for one the parameter has left.
            const int choice = random.nextInt (4) == 0 ? random.nextInt (VolumeShape::numTemplates) : audioPreset.load();
            std::fill (table.begin(), table.end(), valueFor (choice, serial));
            vs.installCurveTable (table.data(), choice);
            if (serial % 8 == 0)
                std::this_thread::yield();
        }
    });

    int installedBlocks = 0, templateBlocks = 0;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::Random random (4);
        int preset = 0;

        // Run long enough for both kinds of block to occur many times, however the threads
        // get scheduled.
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        for (int b = 0; b < 6000 || ((installedBlocks < 200 || templateBlocks < 200)
                                      && juce::Time::getMillisecondCounter() < deadline); ++b)
        {
            if (random.nextInt (50) == 0)
            {
                preset = random.nextInt (VolumeShape::numTemplates);
                audioPreset = preset;
            }

            runBlock (vs, preset, block);
            ASSERT_EQ (vs.getLoadedCurvePreset(), preset) << "block " << b;

            const float* table = vs.getCurveTable();
            const float* out = block.getReadPointer (0);

            if (std::equal (out, out + blockSize, templateOutput[(size_t) preset].begin()))
            {
                ++templateBlocks;
                ASSERT_TRUE (std::equal (table, table + VolumeShape::tableSize, templateTable[(size_t) preset].begin()))
                    << "block " << b;
                continue;
            }

            // An installed table: the whole block follows one value, and that value names the
            // choice that came with it.
            const float value = out[0];
            ++installedBlocks;
            ASSERT_EQ (choiceOf (value), preset) << "block " << b;
            for (int i = 0; i < blockSize; ++i)
                ASSERT_NEAR (out[i], value, 1.0e-6f) << "block " << b << " sample " << i;
            for (int i = 0; i < VolumeShape::tableSize; ++i)
                ASSERT_EQ (table[i], table[0]) << "block " << b << " entry " << i;
            ASSERT_NEAR (table[0], value, 1.0e-6f);
        }
    });

    audio.join();
    stop = true;
    installer.join();

    EXPECT_GE (installedBlocks, 200);
    EXPECT_GE (templateBlocks, 200);
}
