#include "SpectralFreeze.h"

#include <algorithm>
#include <cmath>

SpectralFreeze::SpectralFreeze() = default;

void SpectralFreeze::prepare (double rate, int channels)
{
    sampleRate = rate;
    numChannels = channels < 1 ? 1 : std::min (channels, maxChannels);
    fft.prepare (fftOrder);

    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos ((float) i * 6.2831855f / 2047.0f);

    for (int i = 0; i < numPhases; ++i)
    {
        const float theta = (float) i * 6.2831855f * 0.000244140625f;
        phasors[(size_t) i] = Complex (std::cos (theta), std::sin (theta));
    }

    for (auto& row : capturedSpectra)
        row.fill (0.0f);
}

void SpectralFreeze::captureSpectrum (const ChannelBuffers& captures, int n, int captureStart) noexcept
{
    const int m = std::max (0, std::min (n, fftSize));
    captureStart = std::max (captureStart, 0);

    float* const signal = fft.getSignal();
    const Complex* const bins = fft.getSpectrum();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& spectrum = capturedSpectra[(size_t) ch];

        // Only before prepare.
        if (signal == nullptr)
        {
            spectrum.fill (0.0f);
            continue;
        }

        const auto& capture = captures[(size_t) ch];
        const int available = std::max (0, std::min (m, (int) capture.size() - captureStart));
        const float* oldest = capture.data() + std::min (captureStart, (int) capture.size());

        for (int j = 0; j < available; ++j)
            signal[j] = window[(size_t) j] * oldest[j];
        std::fill (signal + available, signal + fftSize, 0.0f);

        fft.forward();

        for (int k = 0; k < numBins; ++k)
            spectrum[(size_t) k] = std::sqrt (bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag());
    }

    if (numChannels == 1)
        capturedSpectra[1] = capturedSpectra[0];
}

void SpectralFreeze::render (const ChannelBuffers& captures, int n,
                             const float* intervals, int intervalCount,
                             juce::Random& random, int len,
                             ChannelBuffers& workBuffers, int captureStart, int spectrumStart) noexcept
{
    captureStart = std::max (captureStart, 0);
    spectrumStart = spectrumStart < 0 ? captureStart : std::min (spectrumStart, captureStart);

    // Never read or write past what the caller's buffers hold.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        n = std::min (n, (int) captures[(size_t) ch].size() - captureStart);
        len = std::min (len, (int) workBuffers[(size_t) ch].size());
    }

    n = std::max (n, 0);

    double sumSquares = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
        for (int j = 0; j < n; ++j)
        {
            const double x = captures[(size_t) ch][(size_t) (captureStart + j)];
            sumSquares += x * x;
        }

    const int samplesIn = numChannels * n;
    const float rmsIn = samplesIn < 1 ? 0.0f : (float) std::sqrt (sumSquares / samplesIn);

    captureSpectrum (captures, n + captureStart - spectrumStart, spectrumStart);

    if (len <= 0)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
        std::fill (workBuffers[(size_t) ch].begin(), workBuffers[(size_t) ch].begin() + len, 0.0f);

    const int count = intervals == nullptr ? 1 : juce::jlimit (1, maxIntervals, intervalCount);
    float ratio[maxIntervals];
    for (int h = 0; h < count; ++h)
        ratio[h] = intervals == nullptr ? 1.0f : std::pow (2.0f, intervals[h] / 12.0f);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto& captured = capturedSpectra[(size_t) ch];
        auto& shifted = shiftedSpectra[(size_t) ch];

        for (int k = 0; k < numBins; ++k)
        {
            float sum = 0.0f;

            for (int h = 0; h < count; ++h)
            {
                const float src = (float) k / ratio[h];

                if (src >= 0.0f && src <= (float) (numBins - 1))
                {
                    const int i = (int) src;
                    const float f = src - (float) i;
                    sum += (1.0f - f) * captured[(size_t) i] + f * captured[(size_t) std::min (i + 1, numBins - 1)];
                }
            }

            shifted[(size_t) k] = sum;
        }
    }

    constexpr float inverseScale = 1.0f / (float) fftSize;
    Complex* const bins = fft.getSpectrum();
    const float* const signal = fft.getSignal();

    for (int ch = 0; ch < numChannels && signal != nullptr; ++ch)
    {
        const auto& shifted = shiftedSpectra[(size_t) ch];
        auto* work = workBuffers[(size_t) ch].data();

        for (int hop = 0; hop < len; hop += hopSize)
        {
            for (int k = 0; k < numBins; ++k)
            {
                const int r = random.nextInt (numPhases);
                bins[k] = phasors[(size_t) r] * shifted[(size_t) k];
            }

            bins[0] = Complex (0.0f, 0.0f);
            bins[numBins - 1] = Complex (shifted[(size_t) (numBins - 1)], 0.0f);

            fft.inverse();

            const int frameLength = std::min (len - hop, fftSize);
            for (int g = 0; g < frameLength; ++g)
                work[hop + g] += signal[g] * inverseScale * window[(size_t) g];
        }
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* work = workBuffers[(size_t) ch].data();

        double outSquares = 0.0;
        for (int s = 0; s < len; ++s)
            outSquares += (double) work[s] * (double) work[s];

        const float rmsOut = (float) std::sqrt (outSquares / len);
        const float gain = rmsOut > 1.0e-9f ? rmsIn / rmsOut : 0.0f;

        for (int s = 0; s < len; ++s)
            work[s] *= gain;

        const int fade = std::min (len / 8, 96);
        for (int d = 0; d < fade; ++d)
        {
            const float w = (float) d / (float) fade;
            work[d] *= w;
            work[len - 1 - d] *= w;
        }
    }
}

int SpectralFreeze::updateHarmony (float harmony, const std::array<bool, 128>& heldNotes,
                                   float (&intervals)[maxIntervals]) noexcept
{
    // Fixed chords by choice index 1..7; 0 and anything out of range are unison.
    static constexpr int chordSizes[8] = { 1, 2, 2, 2, 3, 3, 3, 3 };
    static constexpr float chords[8][3] = {
        { 0.0f },
        { 0.0f, 12.0f },
        { 0.0f, -12.0f },
        { 0.0f, 7.0f },
        { 0.0f, 7.0f, 12.0f },
        { 0.0f, 4.0f, 7.0f },
        { 0.0f, 3.0f, 7.0f },
        { 0.0f, 12.0f, 24.0f },
    };
    constexpr int playedChoice = 8;

    // Truncated toward zero; the range test first keeps NaN and huge values out.
    const int h = (harmony > -1.0f && harmony < (float) (playedChoice + 1)) ? (int) harmony : 0;

    int count = 0;

    if (h == playedChoice)
    {
        int lowest = -1;
        for (int note = 0; note < 128; ++note)
            if (heldNotes[(size_t) note]) { lowest = note; break; }

        if (lowest >= 0)
            for (int note = lowest; note < 128 && count < maxIntervals; ++note)
                if (heldNotes[(size_t) note])
                    intervals[count++] = (float) (note - lowest);
    }
    else if (h >= 1 && h < playedChoice)
    {
        count = chordSizes[h];
        for (int i = 0; i < count; ++i)
            intervals[i] = chords[h][i];
    }

    if (count == 0)
        intervals[count++] = 0.0f;

    for (int i = count; i < maxIntervals; ++i)
        intervals[i] = 0.0f;

    return count;
}
