#pragma once

#include "BandFilter.h"
#include "CurveTableMailbox.h"

// Shapes a rendered swell in place, in play order: the curve table over its whole length,
// its gain, the band and the colour (two one-poles opening from the colour's cutoff to fully
// open next to the hit). The curve position and the colour's coefficient move by a fixed
// step per sample, so the shaping may stop and resume at any sample with the same result.
// It stops for good at the first non-finite sample of the played part.
class SwellShaper
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int tableSize = CurveTableMailbox::tableSize;

    // Sets up the shaping of a swell of `length` samples; curve is its table (tableSize
    // values), read until the shaping ends.
    void start (double sampleRate, int length, float gain, float color, float loHz, float hiHz,
                const float* curve) noexcept;

    // Shapes samples position()..min (to, length) of io[0..channels) in place. Only samples
    // from playedFrom on are checked for finiteness; the first non-finite one ends the
    // shaping. Returns the work done, in the units workPerSample counts.
    int shapeUpTo (float* const* io, int channels, int to, int playedFrom) noexcept;

    // Ends the shaping where it stands.
    void stop() noexcept { shaping = false; }

    bool isShaping() const noexcept     { return shaping; }
    int position() const noexcept       { return pos; }

    // The first non-finite sample found, or -1.
    int firstNonFinite() const noexcept { return badSample; }

    // Work units per sample and channel, roughly in proportion to the cost as measured next
    // to the renders'; they only pace the renders, never change them.
    int workPerSample() const noexcept { return 8 + (banded ? 12 : 0) + (coloured ? 12 : 0); }

private:
    BandFilter bands[maxChannels];
    float s1[maxChannels] {}, s2[maxChannels] {};
    float sweepStart = 0.0f, sweepStep = 0.0f;   // the colour's coefficient at sample s: start + s * step
    const float* table = nullptr;
    float gain = 1.0f;
    int length = 0;
    int pos = 0;
    int badSample = -1;
    bool banded = false;
    bool coloured = false;
    bool shaping = false;
};
