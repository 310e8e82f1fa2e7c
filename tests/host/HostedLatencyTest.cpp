#include "HostedOrbo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{
const char* const modeTexts[] = { "Low (250 ms)", "Medium (600 ms)", "High (1.5 s)" };

// Keeps the signal path to the delayed dry signal and its gain, whatever the modules do.
void dryOnly (HostedOrbo& orbo)
{
    orbo.setText ("rsMix", "0");
    orbo.setText ("vsMix", "0");
}
} // namespace

TEST (HostedLatency, ReportedPerModeAndRate)
{
    struct Case { double rate; int mode; int samples; };
    const Case cases[] = {
        { 44100.0, 0, 11025 }, { 44100.0, 1, 26460 }, { 44100.0, 2, 66150 },
        { 48000.0, 0, 12000 }, { 48000.0, 1, 28800 }, { 48000.0, 2, 72000 },
        { 96000.0, 0, 24000 }, { 96000.0, 1, 57600 }, { 96000.0, 2, 144000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << modeTexts[c.mode]);
        auto orbo = HostedOrbo::load (c.rate);
        ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();

        orbo->setText ("latencyMode", modeTexts[c.mode]);
        EXPECT_EQ (orbo->plugin().getLatencySamples(), 0) << "before the first preparation";

        orbo->prepare();
        EXPECT_TRUE (orbo->waitForLatency (c.samples)) << "reported " << orbo->plugin().getLatencySamples();
    }
}

// A change while the instance runs reaches the host through the message loop, whether the
// host sets it from its own thread or delivers it with a block on the audio thread.
TEST (HostedLatency, FollowsAChangeWhileActive)
{
    struct Case { const char* path; bool fromAudioThread; };
    const Case cases[] = { { "set on the message thread", false },
                           { "delivered with a block on the audio thread", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        auto orbo = HostedOrbo::load (48000.0, 512);
        ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
        dryOnly (*orbo);
        orbo->prepare();
        ASSERT_TRUE (orbo->waitForLatency (72000)) << "reported " << orbo->plugin().getLatencySamples();

        auto* mode = orbo->parameter ("latencyMode");
        ASSERT_NE (mode, nullptr);

        for (const auto& [index, samples] : { std::pair { 0, 12000 }, std::pair { 1, 28800 } })
        {
            const auto value = mode->getValueForText (modeTexts[index]);

            if (c.fromAudioThread)
            {
                std::thread audio ([&]
                {
                    mode->setValue (value);
                    juce::AudioBuffer<float> block (2, 512);
                    block.clear();
                    juce::MidiBuffer midi;
                    orbo->plugin().processBlock (block, midi);
                });
                audio.join();
            }
            else
            {
                mode->setValue (value);
            }

            EXPECT_TRUE (orbo->waitForLatency (samples))
                << "reported " << orbo->plugin().getLatencySamples() << ", expected " << samples;
        }

        // From the next block on, the delay is the new latency.
        const auto input = impulses (2, 28800 + 3000, { 1000 });
        EXPECT_TRUE (samplesMatch (orbo->process (input), delayed (input, 28800)));
    }
}

// Automation delivered with a block moves the delay in that very block, before the host has
// been told of the new latency on its message thread.
TEST (HostedLatency, AChangeWithABlockMovesTheDelayInThatBlock)
{
    auto orbo = HostedOrbo::load (48000.0, 512);
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    dryOnly (*orbo);
    orbo->prepare();
    ASSERT_TRUE (orbo->waitForLatency (72000)) << "reported " << orbo->plugin().getLatencySamples();

    // An impulse that the Low delay brings out at sample 100 of the 31st block.
    constexpr int before = 30 * 512;
    const auto input = impulses (2, before, { before + 100 - 12000 });
    ASSERT_EQ (orbo->process (input).getMagnitude (0, 0, before), 0.0f);

    auto* mode = orbo->parameter ("latencyMode");
    ASSERT_NE (mode, nullptr);
    const auto low = mode->getValueForText (modeTexts[0]);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();

    std::thread audio ([&]
    {
        mode->setValue (low);
        juce::MidiBuffer midi;
        orbo->plugin().processBlock (block, midi);
    });
    audio.join();

    EXPECT_EQ (block.getSample (0, 100), 1.0f);
    EXPECT_EQ (block.getSample (1, 101), 0.5f);
    EXPECT_EQ (block.getMagnitude (0, 0, 100), 0.0f);
    EXPECT_TRUE (orbo->waitForLatency (12000)) << "reported " << orbo->plugin().getLatencySamples();
}

//==============================================================================
struct TimingCase
{
    int channels;
    int blockSize;
    int mode;
    double rate;
    int latency;
};

class HostedTiming : public testing::TestWithParam<TimingCase> {};

// An impulse comes out exactly the reported latency later, however the blocks fall
// around it and around the latency.
TEST_P (HostedTiming, ImpulseComesOutOneLatencyLater)
{
    const auto c = GetParam();
    auto orbo = HostedOrbo::load (c.rate, c.blockSize);
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    ASSERT_TRUE (orbo->setChannels (c.channels));
    dryOnly (*orbo);
    orbo->setText ("latencyMode", modeTexts[c.mode]);
    orbo->prepare();
    ASSERT_TRUE (orbo->waitForLatency (c.latency)) << "reported " << orbo->plugin().getLatencySamples();

    // One impulse in the first block, one inside the first latency, one past it; the run
    // ends in a partial block.
    const int length = 2 * c.latency + 777;
    const auto input = impulses (c.channels, length, { 3, c.latency / 2 + 17, c.latency + 101 });
    EXPECT_TRUE (samplesMatch (orbo->process (input), delayed (input, c.latency)));
}

INSTANTIATE_TEST_SUITE_P (
    BlockSizes, HostedTiming,
    testing::Values (TimingCase { 1, 1,    0, 44100.0, 11025 },
                     TimingCase { 2, 1,    0, 44100.0, 11025 },
                     TimingCase { 1, 64,   0, 48000.0, 12000 },
                     TimingCase { 2, 64,   0, 48000.0, 12000 },
                     TimingCase { 1, 512,  0, 96000.0, 24000 },
                     TimingCase { 2, 512,  0, 48000.0, 12000 },
                     TimingCase { 1, 8192, 0, 48000.0, 12000 },
                     TimingCase { 2, 8192, 0, 44100.0, 11025 },
                     TimingCase { 2, 512,  2, 48000.0, 72000 },
                     TimingCase { 1, 8192, 2, 44100.0, 66150 }),
    [] (const testing::TestParamInfo<TimingCase>& param)
    {
        const auto& c = param.param;
        return std::string (c.channels == 1 ? "Mono" : "Stereo") + "Block" + std::to_string (c.blockSize)
               + "Mode" + std::to_string (c.mode) + "At" + std::to_string ((int) c.rate);
    });

//==============================================================================
// However the host bypasses, the block comes out as the input delayed by the latency: no
// gain, no module.
TEST (HostedBypass, PassesTheInputDelayedByTheLatency)
{
    struct Case { const char* how; bool byParameter; };
    const Case cases[] = { { "bypass parameter on", true }, { "host calls processBlockBypassed", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.how);
        auto orbo = HostedOrbo::load (48000.0, 512);
        ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
        orbo->setText ("latencyMode", modeTexts[0]);
        orbo->setText ("outputGain", "12");

        if (c.byParameter)
            orbo->setText ("bypass", "On");

        orbo->prepare();

        juce::Random random (7);
        juce::AudioBuffer<float> input (2, 30000);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (ch, i, (i % 4800) < 200 ? random.nextFloat() * 2.0f - 1.0f : 0.0f);

        EXPECT_TRUE (samplesMatch (orbo->process (input, ! c.byParameter), delayed (input, 12000)));
    }
}

TEST (HostedOutputGain, ScalesTheDelayedSignal)
{
    struct Case { const char* text; float gainDb; };
    const Case cases[] = { { "0", 0.0f }, { "-6", -6.0f }, { "12.5", 12.5f }, { "-24", -24.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        auto orbo = HostedOrbo::load (48000.0, 512);
        ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
        dryOnly (*orbo);
        orbo->setText ("latencyMode", modeTexts[0]);
        orbo->setText ("outputGain", c.text);
        orbo->prepare();

        auto expected = delayed (impulses (2, 13000, { 100, 200 }), 12000);
        const auto gain = std::pow (10.0f, c.gainDb / 20.0f);
        expected.applyGain (gain);

        // 0 dB is exactly unity.
        EXPECT_TRUE (samplesMatch (orbo->process (impulses (2, 13000, { 100, 200 })), expected,
                                   c.gainDb == 0.0f ? 0.0f : 1.0e-5f * gain));
    }
}
