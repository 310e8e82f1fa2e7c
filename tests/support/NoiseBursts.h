#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Stereo noise: loud bursts of burstLength samples every period samples over a quiet floor.
// With the default settings each burst fires both modules.
inline juce::AudioBuffer<float> noiseBursts (int length, int period, int burstLength)
{
    juce::AudioBuffer<float> out (2, length);
    juce::Random random (3);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            out.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * ((i % period) < burstLength ? 0.9f : 0.001f));

    return out;
}
