/*
 * Turns a band's edges into the two one-pole coefficients that processSample uses, and skips that
 * work when the same edges come again.
 */
#include "BandFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    float onePoleCoefficient (float edgeHz, double sampleRate) noexcept
    {
        // Edges are clamped to between 5 Hz and 0.49 of the rate, so at 48 kHz a 30 kHz edge
        // becomes 23520 Hz, giving a coefficient of about 0.95.
        const double f = std::min (std::max ((double) edgeHz, 5.0), 0.49 * sampleRate);
        return (float) (1.0 - std::exp (-2.0 * 3.14159265358979323846 * f / sampleRate));
    }
}

void BandFilter::setBand (float lowHz, float highHz) noexcept
{
    uint32_t low, high;
    std::memcpy (&low, &lowHz, sizeof (low));
    std::memcpy (&high, &highHz, sizeof (high));

    if (bandSet && low == lowBits && high == highBits)
        return;

    bandSet = true;
    lowBits = low;
    highBits = high;

    if (lowHz > highHz)
        std::swap (lowHz, highHz);

    // Inactive when the band reaches from 25 Hz or lower up to 19 kHz or higher.
    active = ! (lowHz <= 25.0f && highHz >= 19000.0f);
    hiCoeff = onePoleCoefficient (highHz, sampleRate);
    loCoeff = onePoleCoefficient (lowHz, sampleRate);
}
