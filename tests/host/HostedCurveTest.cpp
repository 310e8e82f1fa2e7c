#include "HostedOrbo.h"

#include <gtest/gtest.h>

#include <cmath>

// A project reopened, or bounced offline, with the editor never opened: the curves the user
// drew are what plays.
namespace
{
constexpr int hitAt = 256 * 8 + 55;
constexpr int length = 72000 + 48000;

// Hits on channel 0 (the second one after the first swell and envelope are over) and a quiet
// steady carrier on channel 1 that shows the gain applied to it.
juce::AudioBuffer<float> hitsAndCarrier()
{
    auto input = impulses (1, length, { hitAt, hitAt + 30000 });
    juce::AudioBuffer<float> stereo (2, length);
    stereo.copyFrom (0, 0, input, 0, 0, length);
    juce::FloatVectorOperations::fill (stereo.getWritePointer (1), 0.001f, length);
    return stereo;
}

juce::AudioBuffer<float> renderRestored (const juce::MemoryBlock& state)
{
    auto orbo = HostedOrbo::load();

    if (orbo == nullptr)
    {
        ADD_FAILURE() << HostedOrbo::loadError();
        return {};
    }

    orbo->restore (state);
    orbo->prepare();
    return orbo->process (hitsAndCarrier());
}

double difference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    double sum = 0.0;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            sum += std::abs (a.getSample (c, i) - b.getSample (c, i));

    return sum;
}
} // namespace

TEST (HostedCurves, RestoredDrawnCurvesPlayWithTheEditorNeverOpened)
{
    auto orbo = HostedOrbo::load();
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();

    // Longest latency, Reverb mode, every hit fires; one module at a time.
    struct Case
    {
        const char* what;
        std::vector<std::pair<juce::String, float>> values;
        const char* rsPoints;
        const char* vsPoints;
    };

    const std::vector<std::pair<juce::String, float>> common { { "latencyMode", 2.0f }, { "probability", 1.0f },
                                                               { "rsMode", 0.0f } };
    auto with = [&common] (std::vector<std::pair<juce::String, float>> more)
    {
        more.insert (more.begin(), common.begin(), common.end());
        return more;
    };

    const Case cases[] = {
        { "Volume Shape drawn flat at 0", with ({ { "rsMix", 0.0f }, { "vsMix", 1.0f } }), "", "0.0000,0.0000;1.0000,0.0000" },
        { "Reverse Swell drawn late", with ({ { "rsMix", 1.0f }, { "vsMix", 0.0f } }),
          "0.0000,0.0000;0.7000,0.9000;1.0000,0.2000", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto drawn = renderRestored (orbo->savedStateWith (c.values, c.rsPoints, c.vsPoints));
        const auto undrawn = renderRestored (orbo->savedStateWith (c.values, "", ""));
        ASSERT_EQ (drawn.getNumSamples(), length);

        EXPECT_GT (difference (drawn, undrawn), 1.0) << "the drawn curve makes no difference";

        if (juce::String (c.vsPoints).isNotEmpty())
        {
            // Gain 0 for the whole envelope after the hit is heard, the carrier back after it.
            const int onset = 72000 + hitAt;
            for (int m = onset + 1; m < onset + 9000; ++m)
                ASSERT_EQ (drawn.getSample (1, m), 0.0f) << "sample " << m;
            EXPECT_EQ (drawn.getSample (1, onset + 9700), 0.001f);
        }
    }
}
