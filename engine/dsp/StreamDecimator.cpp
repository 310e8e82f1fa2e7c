#include "StreamDecimator.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Zeroth-order modified Bessel function, by its series.
    double besselI0 (double x) noexcept
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 50; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
            if (term < 1.0e-12 * sum)
                break;
        }
        return sum;
    }
}

void StreamDecimator::prepare (int numChannels, int newFactor, int newRingLength)
{
    factor = std::max (1, newFactor);
    channels = factor > 1 ? juce::jlimit (0, maxChannels, numChannels) : 0;
    ringLength = factor > 1 ? std::max (1, newRingLength) : 0;

    taps.clear();

    if (factor > 1)
    {
        // A Kaiser-windowed sinc with its half-amplitude at the new half rate: what would fold
        // into the audible band lies beyond 0.8 of the new rate, some 70 dB down. Eight taps
        // per unit of the factor keep the transition that wide at every factor.
        const int count = 8 * factor + 1;
        const double centre = (count - 1) / 2.0;
        const double cutoff = 0.5 / factor;
        constexpr double beta = 7.0;
        double sum = 0.0;

        taps.resize ((size_t) count);
        for (int j = 0; j < count; ++j)
        {
            const double t = j - centre;
            const double sinc = t == 0.0 ? 2.0 * cutoff
                                         : std::sin (juce::MathConstants<double>::twoPi * cutoff * t) / (juce::MathConstants<double>::pi * t);
            const double r = t / centre;
            const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
            taps[(size_t) j] = (float) (sinc * window);
            sum += sinc * window;
        }

        for (auto& tap : taps)
            tap = (float) (tap / sum);
    }

    for (int ch = 0; ch < maxChannels; ++ch)
    {
        const bool used = ch < channels;
        input[ch].assign (used ? 2 * taps.size() : 0, 0.0f);
        output[ch].assign (used ? (size_t) ringLength : 0, 0.0f);
    }

    reset();
}

void StreamDecimator::reset() noexcept
{
    for (int ch = 0; ch < channels; ++ch)
    {
        std::fill (input[ch].begin(), input[ch].end(), 0.0f);
        std::fill (output[ch].begin(), output[ch].end(), 0.0f);
    }

    inputPos = 0;
    inputsTaken = 0;
    outputsWritten = 0;
}

void StreamDecimator::push (const juce::AudioBuffer<float>& block) noexcept
{
    if (factor < 2 || channels == 0)
        return;

    const int n = block.getNumSamples();
    const int count = (int) taps.size();
    const int half = count / 2;
    const float* h = taps.data();
    const float* in[maxChannels] {};
    for (int ch = 0; ch < std::min (channels, block.getNumChannels()); ++ch)
        in[ch] = block.getReadPointer (ch);

    for (int i = 0; i < n; ++i)
    {
        // Each input is written twice, count apart, so the newest count inputs always lie in
        // one straight run ending at inputPos + count.
        for (int ch = 0; ch < channels; ++ch)
        {
            float x = in[ch] != nullptr ? in[ch][i] : 0.0f;
            // A non-finite sample would spread over the filter's whole length; it is silence.
            if (! std::isfinite (x))
                x = 0.0f;
            input[ch][(size_t) inputPos] = x;
            input[ch][(size_t) (inputPos + count)] = x;
        }

        inputPos = inputPos + 1 == count ? 0 : inputPos + 1;
        const auto newest = inputsTaken++;

        // Output m is centred on input m * factor and needs `half` inputs after it.
        const auto centre = newest - half;
        if (centre < 0 || centre % factor != 0)
            continue;

        const auto slot = (size_t) (outputsWritten % ringLength);

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = input[ch].data() + inputPos;   // oldest to newest
            float acc[4] {};
            int j = 0;
            for (; j + 4 <= count; j += 4)
                for (int k = 0; k < 4; ++k)
                    acc[k] += h[j + k] * x[j + k];
            for (; j < count; ++j)
                acc[0] += h[j] * x[j];

            output[ch][slot] = (acc[0] + acc[1]) + (acc[2] + acc[3]);
        }

        ++outputsWritten;
    }
}

bool StreamDecimator::read (int channel, juce::int64 first, int count, float* dest) const noexcept
{
    if (count <= 0)
        return true;

    if (first < 0 || first + count > outputsWritten || first < outputsWritten - ringLength)
        return false;

    if (channel < 0 || channel >= channels)
    {
        std::fill (dest, dest + count, 0.0f);
        return true;
    }

    const auto& ring = output[channel];
    auto slot = (int) (first % ringLength);

    for (int j = 0; j < count; ++j)
    {
        dest[j] = ring[(size_t) slot];
        slot = slot + 1 == ringLength ? 0 : slot + 1;
    }

    return true;
}
