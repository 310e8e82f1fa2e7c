#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Synthesised drum sounds: material for the tools, tests and benchmarks, so that nothing
// recorded has to ship with the project.
namespace drumloop
{
// A kick: a sine falling from 150 Hz to 50 Hz under a fast decay.
inline void addKick (juce::AudioBuffer<float>& out, int start, double rate, float level = 0.9f)
{
    double phase = 0.0;
    const int length = (int) (0.35 * rate);

    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double freq = 50.0 + 100.0 * std::exp (-t * 30.0);
        phase += juce::MathConstants<double>::twoPi * freq / rate;
        const auto v = (float) (level * std::sin (phase) * std::exp (-t * 9.0));

        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, start + i, v);
    }
}

// A snare: noise with a 190 Hz body.
inline void addSnare (juce::AudioBuffer<float>& out, int start, double rate, juce::Random& random,
                      float level = 0.7f)
{
    const int length = (int) (0.25 * rate);

    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        const auto body = (float) std::sin (juce::MathConstants<double>::twoPi * 190.0 * t);
        const auto v = (0.6f * noise + 0.4f * body) * (float) (level * std::exp (-t * 18.0));

        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, start + i, v);
    }
}

// A closed hi-hat: short differentiated (high-passed) noise, nothing below a few kHz to speak of.
inline void addHat (juce::AudioBuffer<float>& out, int start, double rate, juce::Random& random,
                    float level = 0.25f)
{
    const int length = (int) (0.06 * rate);
    float previous = 0.0f;

    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        const float v = (noise - previous) * (float) (level * std::exp (-(i / rate) * 70.0));
        previous = noise;

        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, start + i, v);
    }
}

// A four-on-the-floor-ish pattern in sixteenths: kicks on 1, 3 and the "and" of 3, snares
// on 2 and 4, hats on every eighth.
inline juce::AudioBuffer<float> synthesise (int channels, double rate, int bars, double bpm,
                                            juce::int64 seed = 20261212)
{
    const double sixteenth = 60.0 / bpm / 4.0;
    const int steps = bars * 16;
    juce::AudioBuffer<float> loop (channels, (int) std::ceil (steps * sixteenth * rate));
    loop.clear();
    juce::Random random (seed);

    for (int step = 0; step < steps; ++step)
    {
        const int start = (int) std::round (step * sixteenth * rate);
        const int inBar = step % 16;

        if (inBar == 0 || inBar == 8 || inBar == 10)
            addKick (loop, start, rate);
        if (inBar == 4 || inBar == 12)
            addSnare (loop, start, rate, random);
        if (inBar % 2 == 0)
            addHat (loop, start, rate, random);
    }

    return loop;
}
} // namespace drumloop
