#include "HostedOrbo.h"
#include "support/BufferPeak.h"
#include "support/NoiseBursts.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace
{
juce::AudioBuffer<float> hits (int length) { return noiseBursts (length, 9000, 60); }

} // namespace

// A host that stops at the end of a take and starts elsewhere calls setProcessing (false)
// and (true) on the running instance, without deactivating it; another activates it again
// without deactivating it first (setActive (true) twice, after a setupProcessing or not),
// which prepares it again with no release or reset in between. From the restart on, nothing
// from before may sound.
TEST (HostedLifecycle, RestartOfProcessingPlaysNothingFromBefore)
{
    struct Case { const char* latency; const char* swell; int samples; };
    const Case cases[] = { { "High (1.5 s)", "Reverb", 72000 }, { "High (1.5 s)", "Spectral", 72000 },
                           { "Low (250 ms)", "Reverb", 12000 } };

    using Restart = std::function<void (Steinberg::Vst::IAudioProcessor&, Steinberg::Vst::IComponent&)>;
    const std::pair<const char*, Restart> restarts[] = {
        { "processing off and on", [] (Steinberg::Vst::IAudioProcessor& processor, Steinberg::Vst::IComponent&)
          {
              EXPECT_EQ (processor.setProcessing (false), Steinberg::kResultOk);
              EXPECT_EQ (processor.setProcessing (true), Steinberg::kResultOk);
          } },
        { "activated again", [] (Steinberg::Vst::IAudioProcessor&, Steinberg::Vst::IComponent& component)
          {
              EXPECT_EQ (component.setActive (true), Steinberg::kResultOk);
          } },
        { "set up and activated again", [] (Steinberg::Vst::IAudioProcessor& processor, Steinberg::Vst::IComponent& component)
          {
              Steinberg::Vst::ProcessSetup setup { Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, 512, 48000.0 };
              EXPECT_EQ (processor.setupProcessing (setup), Steinberg::kResultTrue);
              EXPECT_EQ (component.setActive (true), Steinberg::kResultOk);
          } },
    };

    for (const auto& [how, restart] : restarts)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << how << ", " << c.latency << ", " << c.swell);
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
            Steinberg::Vst::IComponent* component = nullptr;
            ASSERT_EQ (processor->queryInterface (Steinberg::Vst::IComponent::iid, (void**) &component), Steinberg::kResultOk);
            restart (*processor, *component);
            component->release();

            juce::AudioBuffer<float> silence (2, c.samples + 4 * 48000);
            silence.clear();
            const float peak = peakOf (orbo->process (silence));
            EXPECT_EQ (peak, 0.0f) << juce::Decibels::gainToDecibels (peak, -200.0f) << " dBFS after the restart";
            EXPECT_EQ (orbo->plugin().getLatencySamples(), c.samples);
        }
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
