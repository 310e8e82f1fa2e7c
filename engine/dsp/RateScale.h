#pragma once

#include <cmath>

// Analysis sizes are tuned at 48 kHz and kept in time, not in samples: at another rate they are
// multiplied by the power of two nearest (on a log scale) to rate / 48 kHz, so that 44.1 and
// 48 kHz keep them, 88.2 and 96 kHz double them and 176.4 and 192 kHz quadruple them. A power
// of two keeps the transforms' sizes powers of two and scales their magnitudes exactly.
namespace RateScale
{
    constexpr int minShift = -3;   // 8 kHz
    constexpr int maxShift = 4;    // 768 kHz

    // log2 of the factor; 0 for a rate that is no rate.
    inline int shiftForRate (double sampleRate) noexcept
    {
        if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
            return 0;

        const double shift = std::round (std::log2 (sampleRate / 48000.0));
        return shift < (double) minShift ? minShift : (shift > (double) maxShift ? maxShift : (int) shift);
    }

    // Swells are made at no more than 88.2 or 96 kHz: above that a render would only add what
    // no one hears, at many times the cost. The factor the rate is divided by for them.
    constexpr int maxSwellRenderFactor = 1 << (maxShift - 1);

    inline int swellRenderFactor (double sampleRate) noexcept
    {
        const int shift = shiftForRate (sampleRate);
        return shift > 1 ? 1 << (shift - 1) : 1;
    }
}
