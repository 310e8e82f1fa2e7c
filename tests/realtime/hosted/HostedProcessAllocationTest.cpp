#include "realtime/AllocationCounter.h"
#include "realtime/FiringMaterial.h"
#include "host/HostParameterChanges.h"
#include "host/StereoProcessCall.h"
#include "host/HostedOrbo.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace
{
// The settings of the in-process run, as a host's text entry gives them.
struct TextSetting
{
    const char* id;
    const char* text;
};

constexpr TextSetting firingTexts[] = {
    { "threshold", "-60" }, { "sensitivity", "1" }, { "minInterval", "1" },
    { "rsLength", "1400" }, { "latencyMode", "High (1.5 s)" }, { "rsHarmony", "Major" },
};

constexpr TextSetting colourAndBandTexts[] = { { "rsColor", "0.5" }, { "rsLoHz", "200" }, { "rsHiHz", "8000" } };

// JUCE 7.0.5's VST3 wrapper copies each input bus's channel map (a std::vector of one int per
// channel) by value once per process() call, before the plug-in's processBlock is reached
// (ClientBufferMapperData::setUpInputChannels). Nothing on the plug-in's side can avoid it.
constexpr std::size_t wrapperAllocationsPerCall = 1;
constexpr std::size_t wrapperBytesPerCall = 2 * sizeof (int);
} // namespace

// The built bundle's IAudioProcessor::process, called as a host's audio thread calls it, with
// the blocks that render swells at every common block size, in both modes.
TEST (HostedRealTime, ProcessAllocatesNothingBeyondTheWrappersChannelMapCopy)
{
    ASSERT_TRUE (allocation_counter::countsMallocFamily());
    const auto material = firing_material::make (2.0);
    const int latency = (int) (1.5 * firing_material::sampleRate);

    for (const char* mode : { "Reverb", "Spectral" })
    {
        for (int blockSize : firing_material::blockSizes)
        {
            const bool colourAndBand = blockSize % 64 == 0;
            SCOPED_TRACE (testing::Message() << mode << ", blocks of " << blockSize
                                             << (colourAndBand ? ", colour and band" : ""));

            auto orbo = HostedOrbo::load (firing_material::sampleRate, blockSize);
            ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
            ASSERT_TRUE (orbo->setChannels (2));
            orbo->prepare();

            orbo->setText ("rsMode", mode);
            for (const auto& setting : firingTexts)
                orbo->setText (setting.id, setting.text);
            if (colourAndBand)
            {
                for (const auto& setting : colourAndBandTexts)
                    orbo->setText (setting.id, setting.text);
            }

            // The host hands the settings over with its next block.
            juce::AudioBuffer<float> silence (2, blockSize);
            silence.clear();
            orbo->process (silence);

            auto* processor = orbo->vst3Processor();
            ASSERT_NE (processor, nullptr);

            // Latency automation late in the run, once the swells before the first hit have
            // been heard: the look-ahead moves between its three settings.
            auto* latencyMode = orbo->parameter ("latencyMode");
            ASSERT_NE (latencyMode, nullptr);
            HostParameterChanges changes;
            changes.queues.resize (1);
            auto& queue = changes.queues[0];
            queue.id = (Steinberg::Vst::ParamID) vst3ParameterId ("latencyMode").getLargeIntValue();
            const float modeValues[] = { latencyMode->getValueForText ("Low (250 ms)"),
                                         latencyMode->getValueForText ("Medium (600 ms)"),
                                         latencyMode->getValueForText ("High (1.5 s)") };
            constexpr int firstLatencyChange = 76800, latencyChangeEvery = 4096;

            StereoProcessCall call (blockSize, &changes);
            auto& in = call.in;
            auto& out = call.out;
            auto& data = call.data;

            int calls = 0, latencyChanges = 0, lastChangeIndex = -1;
            std::size_t allocations = 0, releases = 0, bytes = 0, latencyChangeCalls = 0;
            double swellEnergy = 0.0;
            int nonFinite = 0;

            for (int start = 0; start + blockSize <= material.getNumSamples(); start += blockSize)
            {
                for (int c = 0; c < 2; ++c)
                    std::copy (material.getReadPointer (c, start), material.getReadPointer (c, start) + blockSize, in[(size_t) c].begin());

                const int changeIndex = start >= firstLatencyChange ? (start - firstLatencyChange) / latencyChangeEvery : -1;
                changes.count = changeIndex != lastChangeIndex ? 1 : 0;
                lastChangeIndex = changeIndex;
                queue.value = modeValues[juce::jmax (0, changeIndex) % 3];
                queue.offset = blockSize / 2;

                {
                    allocation_counter::ScopedAllocationCount count;
                    processor->process (data);
                    allocations += count.allocations();
                    releases += count.releases();
                    bytes += count.bytes();

                    if (changes.count > 0)
                    {
                        ++latencyChanges;
                        latencyChangeCalls += count.allocations() + count.releases() - 2 * wrapperAllocationsPerCall;
                    }
                }

                ++calls;

                // Until the first hit comes out of the delay, only swells make any sound.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize && start + i < latency; ++i)
                        swellEnergy += (double) out[(size_t) c][(size_t) i] * out[(size_t) c][(size_t) i];

                for (int c = 0; c < 2; ++c)
                    for (float x : out[(size_t) c])
                        nonFinite += std::isfinite (x) ? 0 : 1;
            }

            ASSERT_GE (latencyChanges, 3);
            EXPECT_EQ (latencyChangeCalls, 0u) << (double) latencyChangeCalls / latencyChanges
                                               << " heap calls per latency change beyond the wrapper's";
            EXPECT_EQ (allocations, wrapperAllocationsPerCall * (std::size_t) calls);
            EXPECT_EQ (releases, wrapperAllocationsPerCall * (std::size_t) calls);
            EXPECT_EQ (bytes, wrapperBytesPerCall * (std::size_t) calls);
            EXPECT_EQ (nonFinite, 0);
            EXPECT_GT (swellEnergy, 1.0e-6);
        }
    }
}
