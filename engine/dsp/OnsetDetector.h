#pragma once

#include "RealFft.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// Spectral-flux onset detection in a chosen band: every 256 pushed samples the newest 1024
// are analysed; an onset needs a flux above both an adaptive and a fixed threshold and the
// hold-off since the previous one. An accepted onset is described by where its peak lies,
// how loud and how bright it is and by how much it cleared the threshold.
class OnsetDetector
{
public:
    static constexpr int fftOrder = 10;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;
    static constexpr int hopSize = 256;
    static constexpr int32_t freshSamplesSinceOnset = 1 << 24;
    static constexpr int32_t samplesSinceOnsetCeiling = 1 << 30;

    OnsetDetector();

    // Host thread: allocates and plans the transform.
    void prepare (double newSampleRate);
    void reset() noexcept;

    // Once per block, with the raw parameter values.
    void setParameters (float newThresholdDb, float newSensitivity, float minIntervalMs,
                        float newKnee, float loHz, float hiHz) noexcept;

    // x is the channel average of one input sample. True when an onset was accepted here;
    // the hit's description is then available from the getters below.
    bool pushSample (float x) noexcept;

    bool analyseHop() noexcept;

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
    const std::array<float, fftSize>& getWindow() const noexcept     { return window; }
    const std::array<float, numBins>& getPrevMagnitudes() const noexcept { return prevMagnitudes; }

private:
    void writeWindow() noexcept;

    RealFft fft;
    std::array<float, numBins> magnitudes {};
    std::array<float, fftSize> window {};
    std::array<float, fftSize> ring {};
    int ringWritePos = 0;
    int hopCounter = 0;
    std::array<float, numBins> prevMagnitudes {};
    float fluxMean = 0.0f;
    int loBin = 0;
    int hiBin = numBins - 1;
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
};
