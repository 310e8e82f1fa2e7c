#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Input that fires swells at every detector hop of a rise: stereo noise bursts whose level
// doubles every 256 samples for eight hops, then half a second of near silence. With a low
// threshold, full sensitivity and a 1 ms interval, a block of 1024 samples fires up to four
// swells at once.
namespace firing_material
{
constexpr double sampleRate = 48000.0;
constexpr int blockSizes[] = { 32, 64, 128, 256, 512, 1024 };

struct Setting
{
    const char* id;
    float value;
};

// Swell settings on top of the defaults: a 1.4 s swell at High latency; the colour and band
// ones are applied in half the runs.
constexpr Setting firingSettings[] = {
    { "threshold", -60.0f }, { "sensitivity", 1.0f }, { "minInterval", 1.0f },
    { "rsLength", 1400.0f }, { "latencyMode", 2.0f }, { "rsHarmony", 5.0f },
};

constexpr Setting colourAndBand[] = { { "rsColor", 0.5f }, { "rsLoHz", 200.0f }, { "rsHiHz", 8000.0f } };

inline juce::AudioBuffer<float> make (double seconds)
{
    const int length = (int) (seconds * sampleRate);
    const int period = 8 * 256 + 24000;
    juce::AudioBuffer<float> out (2, length);
    juce::Random random (7);

    for (int i = 0; i < length; ++i)
    {
        const int inPeriod = i % period;
        const float level = inPeriod < 8 * 256 ? 0.004f * std::pow (2.0f, (float) (inPeriod / 256)) : 0.0001f;

        for (int c = 0; c < 2; ++c)
            out.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f));
    }

    return out;
}
} // namespace firing_material
