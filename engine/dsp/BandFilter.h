#pragma once

#include <cstdint>

// Splits off the part of a signal between a low and a high edge: a one-pole lowpass at the
// high edge, then a one-pole lowpass at the low edge run on its output; the band part is the
// difference. No latency, so a caller can change the band part and add x - band back as is.
class BandFilter
{
public:
    BandFilter() = default;
    explicit BandFilter (double rate) noexcept : sampleRate (rate) {}

    // Takes effect at the next setBand.
    void setSampleRate (double rate) noexcept
    {
        sampleRate = rate;
        bandSet = false;
    }
    double getSampleRate() const noexcept     { return sampleRate; }

    // Changes the coefficients only; the states carry over so a moving edge does not click.
    // The band set before, set again (as every block does), costs nothing.
    void setBand (float lowHz, float highHz) noexcept;

    float processSample (float x) noexcept
    {
        // A filter never given a band (coefficient 1) must hand x back bit for bit, which
        // h + (x - h) does not always do in floats.
        hiState = hiCoeff == 1.0f ? x : hiState + (x - hiState) * hiCoeff;
        loState = loState + (hiState - loState) * loCoeff;
        return hiState - loState;
    }

    // False when the band spans practically the whole range, so callers skip filtering.
    bool isActive() const noexcept { return active; }

    void reset() noexcept
    {
        hiState = 0.0f;
        loState = 0.0f;
    }

    float getHiCoeff() const noexcept { return hiCoeff; }
    float getLoCoeff() const noexcept { return loCoeff; }
    float getHiState() const noexcept { return hiState; }
    float getLoState() const noexcept { return loState; }

private:
    double sampleRate = 48000.0;
    float hiCoeff = 1.0f;
    float loCoeff = 0.0f;
    float hiState = 0.0f;
    float loState = 0.0f;
    bool active = false;

    // The edges the coefficients were made from, as given (bit patterns, so that NaN too
    // matches itself).
    bool bandSet = false;
    uint32_t lowBits = 0;
    uint32_t highBits = 0;
};
