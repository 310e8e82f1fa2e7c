#pragma once

#include "RealFft.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// Spectral-flux onset detection in a chosen band: every hop (256 pushed samples at 44.1 and
// 48 kHz) the newest frame (1024 samples there) is analysed; both sizes scale with the rate
// (RateScale), and the magnitudes are normalised to those of the 1024-sample frame, so that
// the same material gives the same figures at any rate. An onset needs a flux above both an
// adaptive and a fixed threshold, the hold-off since the previous one and, while the previous
// onset's peak is still in the frame, a sample since then that comes up to it (otherwise it
// is that same hit, found again). An accepted onset is described by where its peak lies, how loud and
// how bright it is and by how much it cleared the threshold.
class OnsetDetector
{
public:
    // The sizes at 44.1 and 48 kHz; the thresholds are tuned to these magnitudes.
    static constexpr int baseFftOrder = 10;
    static constexpr int baseFftSize = 1 << baseFftOrder;
    static constexpr int baseHopSize = baseFftSize / 4;
    static constexpr int32_t freshSamplesSinceOnset = 1 << 24;
    static constexpr int32_t samplesSinceOnsetCeiling = 1 << 30;

    OnsetDetector();

    // Host thread: chooses the sizes for the rate, allocates and plans the transform.
    void prepare (double newSampleRate);
    void reset() noexcept;

    // Once per block, with the raw parameter values; the values set before, set again, cost
    // nothing.
    void setParameters (float newThresholdDb, float newSensitivity, float minIntervalMs,
                        float newKnee, float loHz, float hiHz) noexcept;

    // x is the channel average of one input sample. True when an onset was accepted here;
    // the hit's description is then available from the getters below. Inline: every input
    // sample comes through here.
    bool pushSample (float x) noexcept
    {
        ring[(size_t) ringWritePos] = x;
        ringWritePos = (ringWritePos + 1) & (fftSize - 1);

        ++hopCounter;

        // Held at a ceiling: a wrap to negative would suppress onsets for hours.
        if (samplesSinceOnset < samplesSinceOnsetCeiling)
            ++samplesSinceOnset;

        if (hopCounter >= hopSize)
        {
            hopCounter = 0;
            return analyseHop();
        }

        return false;
    }

    bool analyseHop() noexcept;

    // Pushes until (and including) the next one that analyses: only that sample can bring an
    // onset, whatever the host's block edges.
    int samplesUntilAnalysis() const noexcept { return hopSize - hopCounter; }

    float getLoudness() const noexcept   { return loudness; }
    float getBrightness() const noexcept { return brightness; }
    float getStrength() const noexcept   { return strength; }
    int getPeakOffset() const noexcept   { return peakOffset; }

    int getLoBin() const noexcept                  { return loBin; }
    int getHiBin() const noexcept                  { return hiBin; }
    int getMinIntervalSamples() const noexcept     { return minIntervalSamples; }
    float getThresholdDb() const noexcept          { return thresholdDb; }
    float getSensitivity() const noexcept          { return sensitivity; }
    float getKnee() const noexcept                 { return knee; }
    float getFluxMean() const noexcept             { return fluxMean; }
    float getEnergyMax() const noexcept            { return energyMax; }
    int getSamplesSinceOnset() const noexcept      { return samplesSinceOnset; }
    double getSampleRate() const noexcept          { return sampleRate; }
    int getFftSize() const noexcept                { return fftSize; }
    int getHopSize() const noexcept                { return hopSize; }
    int getNumBins() const noexcept                { return numBins; }
    const std::vector<float>& getWindow() const noexcept         { return window; }
    const std::vector<float>& getPrevMagnitudes() const noexcept { return prevMagnitudes; }

private:
    void setSizes (double rate);

    RealFft fft;
    int fftSize = baseFftSize;
    int numBins = baseFftSize / 2;   // only the bins below half the transform's size are used
    int hopSize = baseHopSize;
    float magnitudeScale = 1.0f;     // baseFftSize / fftSize
    std::vector<float> magnitudes;
    std::vector<float> window;
    std::vector<float> ring;
    int ringWritePos = 0;
    int hopCounter = 0;
    std::vector<float> prevMagnitudes;
    float fluxMean = 0.0f;
    int loBin = 0;
    int hiBin = baseFftSize / 2 - 1;
    float energyMax = 1.0e-6f;
    float loudness = 1.0f;
    float brightness = 0.5f;
    float strength = 1.0f;
    float knee = 0.0f;
    int peakOffset = 0;
    double sampleRate = 48000.0;
    float thresholdDb = -24.0f;
    float sensitivity = 0.5f;
    int minIntervalSamples = 4800;
    int32_t samplesSinceOnset = freshSamplesSinceOnset;

    // The raw values the settings were made from (bit patterns, so that NaN too matches
    // itself); none after new sizes.
    bool parametersSet = false;
    std::array<uint32_t, 6> parameterBits {};
};
