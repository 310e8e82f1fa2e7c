#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The largest magnitude on any channel of the buffer.
inline float peakOf (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        peak = juce::jmax (peak, b.getMagnitude (c, 0, b.getNumSamples()));
    return peak;
}
