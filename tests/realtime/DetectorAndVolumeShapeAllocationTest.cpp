/*
 * Runs the onset detector and Volume Shape through their audio-thread calls inside a
 * ScopedAllocationCount and expects zero allocations, for one to three channels and for block
 * lengths below, at and beyond 8192 samples.
 */
#include "AllocationCounter.h"

#include "engine/dsp/OnsetDetector.h"
#include "engine/dsp/VolumeShape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

// The audio-thread operations of the detector and of Volume Shape, including analyses, a
// table handover and blocks beyond the 8192-sample stack buffer, allocate nothing.
TEST (RealTime, DetectorAndVolumeShapeNeverAllocate)
{
    OnsetDetector detector;
    detector.prepare (48000.0);
    VolumeShape shape;
    shape.prepare (48000.0);

    std::vector<float> table (VolumeShape::tableSize, 0.5f);
    juce::Random random (8);

    for (int channels : { 1, 2, 3 })
    {
        for (int n : { 64, 8192, 8193, 30000 })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, " << n << " samples");
            juce::AudioBuffer<float> block (channels, n);
            // Noise in the first 50 of every 4000 samples and silence everywhere else gives the
            // detector onsets to fire on; 30000 samples hold eight such bursts.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    block.setSample (c, i, i % 4000 < 50 ? random.nextFloat() * 2.0f - 1.0f : 0.0f);

            shape.installCurveTable (table.data(), 1);   // message thread side, may allocate

            // The count opens after the table install, so only the setters, the sample loop, the
            // triggers and process are measured.
            allocation_counter::ScopedAllocationCount count;
            detector.setParameters (-40.0f, 0.8f, 20.0f, 0.5f, 20.0f, 20000.0f);
            shape.setParameters ({ 1.0f, 1.0f, 300.0f, 1.0f, 1.0f, 200.0f, 8000.0f, 0.7f, 0.5f, 0.5f });

            for (int i = 0; i < n; ++i)
            {
                // Only channel 0 feeds the detector; the trigger position is clamped to 0 when the
                // peak lies before this block.
                if (detector.pushSample (block.getSample (0, i)))
                    shape.trigger (std::max (0, i - detector.getPeakOffset()), 3000, detector.getLoudness(),
                                   detector.getBrightness(), detector.getStrength());
            }
            // Ensures process has at least one shape to render, even if the detector fired
            // nothing.
            shape.trigger (0, 100, 1.0f, 0.5f, 1.0f);
            shape.process (block);

            EXPECT_EQ (count.allocations(), 0u);
        }
    }
}
