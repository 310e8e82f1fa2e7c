#include "HostedOrbo.h"
#include "support/BufferPeak.h"
#include "support/NoiseBursts.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
juce::AudioBuffer<float> hits (int length) { return noiseBursts (length, 9000, 60); }

} // namespace

// A host that stops at the end of a take and starts elsewhere calls setProcessing (false)
// and (true) on the running instance, without deactivating it: from the restart on, nothing
// from before may sound.
TEST (HostedLifecycle, RestartOfProcessingPlaysNothingFromBefore)
{
    struct Case { const char* latency; const char* swell; int samples; };
    const Case cases[] = { { "High (1.5 s)", "Reverb", 72000 }, { "High (1.5 s)", "Spectral", 72000 },
                           { "Low (250 ms)", "Reverb", 12000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.latency << ", " << c.swell);
        auto orbo = HostedOrbo::load (48000.0, 512);
        ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();

        for (const auto& [id, text] : { std::pair { "latencyMode", c.latency }, { "rsMode", c.swell },
                                        { "threshold", "-50" }, { "sensitivity", "1" }, { "rsLength", "1400" },
                                        { "rsMix", "1" }, { "vsLength", "2000" }, { "vsMix", "1" } })
            orbo->setText (id, text);

        orbo->prepare();
        ASSERT_TRUE (orbo->waitForLatency (c.samples)) << "reported " << orbo->plugin().getLatencySamples();

        ASSERT_GT (peakOf (orbo->process (hits (48000))), 0.0f);

        auto* processor = orbo->vst3Processor();
        ASSERT_NE (processor, nullptr);
        EXPECT_EQ (processor->setProcessing (false), Steinberg::kResultOk);
        EXPECT_EQ (processor->setProcessing (true), Steinberg::kResultOk);

        juce::AudioBuffer<float> silence (2, c.samples + 4 * 48000);
        silence.clear();
        const float peak = peakOf (orbo->process (silence));
        EXPECT_EQ (peak, 0.0f) << juce::Decibels::gainToDecibels (peak, -200.0f) << " dBFS after the restart";
        EXPECT_EQ (orbo->plugin().getLatencySamples(), c.samples);
    }
}

// JUCE's hosting hands the rate to the plug-in's setupProcessing and setActive: a rate no
// device runs at leaves the instance passing audio through with no latency, and a sane rate
// afterwards prepares it as usual.
TEST (HostedLifecycle, ImpossibleRatesPassAudioThroughUntilASaneOne)
{
    const double refused[] = { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), 4000.0, 1.0e9 };

    for (const double rate : refused)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        auto orbo = HostedOrbo::load (rate, 512);
        ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
        orbo->setText ("outputGain", "6");
        orbo->setText ("threshold", "-50");
        orbo->prepare();

        const auto input = hits (20000);
        EXPECT_TRUE (samplesMatch (orbo->process (input), input));
        EXPECT_FALSE (runMessageLoopUntil ([&] { return orbo->plugin().getLatencySamples() != 0; }, 200))
            << "reported " << orbo->plugin().getLatencySamples();

        orbo->plugin().releaseResources();
        orbo->plugin().prepareToPlay (48000.0, 512);
        orbo->setText ("outputGain", "0");
        orbo->setText ("rsMix", "0");
        orbo->setText ("vsMix", "0");
        EXPECT_TRUE (orbo->waitForLatency (72000)) << "reported " << orbo->plugin().getLatencySamples();

        const auto impulse = impulses (2, 72000 + 600, { 300 });
        EXPECT_TRUE (samplesMatch (orbo->process (impulse), delayed (impulse, 72000)));
    }
}
