#include "OnsetDetector.h"

#include "RateScale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    float clamp01 (float v) noexcept { return v < 0.0f ? 0.0f : std::min (1.0f, v); }
}

OnsetDetector::OnsetDetector()
{
    setSizes (sampleRate);
}

void OnsetDetector::setSizes (double rate)
{
    const int shift = RateScale::shiftForRate (rate);
    fftSize = 1 << (baseFftOrder + shift);
    numBins = fftSize / 2;
    hopSize = fftSize / 4;

    // A power of two, so that the scaling is exact: at 44.1 and 48 kHz it is 1.
    magnitudeScale = std::ldexp (1.0f, -shift);

    magnitudes.assign ((size_t) numBins, 0.0f);
    prevMagnitudes.assign ((size_t) numBins, 0.0f);
    ring.assign ((size_t) fftSize, 0.0f);

    // Unnormalised Hann: the thresholds are tuned to these magnitudes, so JUCE's
    // normalised windowing would double every flux.
    window.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (fftSize - 1)));

    loBin = std::min (loBin, numBins - 1);
    hiBin = std::min (hiBin, numBins - 1);
    parametersSet = false;
}

void OnsetDetector::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    setSizes (sampleRate);
    fft.prepare (baseFftOrder + RateScale::shiftForRate (sampleRate));
    reset();
}

void OnsetDetector::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (prevMagnitudes.begin(), prevMagnitudes.end(), 0.0f);
    ringWritePos = 0;
    hopCounter = 0;
    fluxMean = 0.0f;
    samplesSinceOnset = freshSamplesSinceOnset;
    energyMax = 1.0e-6f;
    loudness = 1.0f;
    brightness = 0.5f;
    strength = 1.0f;
    peakOffset = 0;
}

void OnsetDetector::setParameters (float newThresholdDb, float newSensitivity, float minIntervalMs,
                                   float newKnee, float loHz, float hiHz) noexcept
{
    const float values[] = { newThresholdDb, newSensitivity, minIntervalMs, newKnee, loHz, hiHz };
    std::array<uint32_t, 6> bits;
    std::memcpy (bits.data(), values, sizeof (values));

    if (parametersSet && bits == parameterBits)
        return;

    parametersSet = true;
    parameterBits = bits;

    thresholdDb = newThresholdDb;
    sensitivity = clamp01 (newSensitivity);

    // Saturates instead of overflowing the conversion; every real interval converts exactly.
    const double interval = std::round ((double) minIntervalMs * sampleRate * 0.001);
    constexpr double intMax = (double) std::numeric_limits<int>::max();
    constexpr double intMin = (double) std::numeric_limits<int>::min();
    minIntervalSamples = interval >= intMax ? std::numeric_limits<int>::max()
                       : interval > intMin  ? (int) interval
                                            : std::numeric_limits<int>::min();

    knee = clamp01 (newKnee);

    const float nyquist = (float) (sampleRate * 0.5);
    float lo = loHz < 0.0f ? 0.0f : std::min (nyquist, loHz);
    float hi = hiHz < 0.0f ? 0.0f : std::min (nyquist, hiHz);

    if (lo > hi)
        std::swap (lo, hi);

    const double binWidth = sampleRate / (double) fftSize;
    loBin = (int) std::clamp (std::floor ((double) lo / binWidth), 0.0, (double) (numBins - 1));
    hiBin = (int) std::clamp (std::ceil ((double) hi / binWidth), 0.0, (double) (numBins - 1));

    if (hiBin < loBin)
        hiBin = loBin;
}

bool OnsetDetector::analyseHop() noexcept
{
    float* const signal = fft.getSignal();

    // Only before prepare.
    if (signal == nullptr)
        return false;

    // Oldest sample first: it sits at the write position, so the frame is two straight runs.
    const int older = fftSize - ringWritePos;
    for (int i = 0; i < older; ++i)
        signal[i] = ring[(size_t) (ringWritePos + i)] * window[(size_t) i];
    for (int i = older; i < fftSize; ++i)
        signal[i] = ring[(size_t) (i - older)] * window[(size_t) i];

    fft.forward();

    // Only the bins below half the transform's size are used. A frame twice as long holds
    // twice the magnitude of the same material, tone or noise, at twice the rate.
    const auto* bins = fft.getSpectrum();
    float* const frame = magnitudes.data();

    for (int k = 0; k < numBins; ++k)
        frame[k] = std::sqrt (bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag()) * magnitudeScale;

    // A non-finite sample anywhere in the frame spreads over the whole spectrum. Such a hop
    // is no onset and must not enter the running state, which would never recover from it;
    // the ring clears itself once the burst has passed through.
    bool nonFinite = false;
    for (int k = 0; k < numBins; ++k)
        nonFinite |= ! std::isfinite (frame[k]);

    if (nonFinite)
        return false;

    const int nBins = std::max (hiBin - loBin + 1, 1);
    float sum = 0.0f;

    // Adding 0 for a falling bin leaves the sum as it was, and keeps the loop free of branches.
    for (int k = loBin; k <= hiBin; ++k)
    {
        const float d = frame[k] - prevMagnitudes[(size_t) k];
        sum += d > 0.0f ? d : 0.0f;
    }

    std::copy (frame, frame + numBins, prevMagnitudes.begin());

    float sum2 = 0.0f;
    float total = 0.0f;

    for (int k = loBin; k <= hiBin; ++k)
    {
        sum2 += frame[k];
        total += (float) k * frame[k];
    }

    const float flux = sum / (float) nBins;

    // Finite input so large that the band sums overflow: skip it rather than let an
    // infinity into the running mean or the loudness maximum.
    if (! (std::isfinite (flux) && std::isfinite (sum2) && std::isfinite (total)))
        return false;

    fluxMean = fluxMean * 0.985f + flux * (1.0f - 0.985f);

    const float linear = thresholdDb > -100.0f ? std::pow (10.0f, thresholdDb * 0.05f) : 0.0f;
    const float adaptive = ((1.0f - sensitivity) * 4.0f + 1.2f) * fluxMean;
    const float threshold = std::max (adaptive, linear);

    if (! (flux > threshold) || samplesSinceOnset < minIntervalSamples)
        return false;

    const int newest = (ringWritePos + fftSize - 1) & (fftSize - 1);
    const auto magnitudeAt = [&] (int age) { return std::abs (ring[(size_t) ((newest - age) & (fftSize - 1))]); };

    // A hit keeps raising the flux while it moves into the middle of the frame, and the next
    // hops' peak searches may find it again. While the last accepted peak is still in the
    // frame and nothing since has come up to it, this is that same hit.
    const auto lastPeakAge = (juce::int64) samplesSinceOnset + peakOffset;

    if (lastPeakAge < fftSize)
    {
        const float lastPeak = magnitudeAt ((int) lastPeakAge);
        int age = 0;
        while (age < (int) lastPeakAge && magnitudeAt (age) < lastPeak)
            ++age;

        if (age == (int) lastPeakAge)
            return false;
    }

    // 12 ms back, and never less than the hop that brought the onset in.
    const int count = std::min (std::max ((int) (sampleRate * 0.012), hopSize), fftSize);
    float best = -1.0f;
    int bestOffset = 0;

    for (int off = 0; off < count; ++off)
    {
        const float v = magnitudeAt (off);

        if (v > best)
        {
            best = v;
            bestOffset = off;
        }
    }

    samplesSinceOnset = 0;
    peakOffset = bestOffset;

    if (knee <= 0.0001f)
    {
        strength = 1.0f;
    }
    else
    {
        float t = threshold > 1.0e-9f ? (flux - threshold) / threshold : 1.0f;
        t = t / std::max (2.0f * knee, 1.0e-6f);
        const float u = clamp01 (t);
        strength = (3.0f - 2.0f * u) * u * u;
    }

    const float mean = sum2 / (float) nBins;
    energyMax = std::max (energyMax * 0.95f, mean);
    loudness = clamp01 (mean / std::max (energyMax, 1.0e-9f));

    const float centroid = sum2 > 1.0e-9f ? total / sum2 : (float) loBin;
    brightness = clamp01 ((centroid - (float) loBin) / (float) std::max (hiBin - loBin, 1));

    return true;
}
