#include "SwellShaper.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define ORBO_SHAPE_SSE 1
#else
 #define ORBO_SHAPE_SSE 0
#endif

namespace
{
    // What one stretch of the shaping pass reads and carries on; the loop below is stamped
    // out for each channel count and each combination of band and colour, so it carries no
    // branches. It runs in place, samples from..to of the swell.
    struct ShapePass
    {
        float* io[2];
        const float* table;
        BandFilter* bands;
        float* s1;
        float* s2;
        int from, to;
        float curveStep, gain, sweepStart, sweepStep;
    };

    constexpr int shapeChunk = 256;

    // The curve's value at samples from..from+n of the swell: table position s * step,
    // linearly interpolated. With SSE four samples at a time, with the same arithmetic.
    void curveValues (const ShapePass& p, int from, int n, float* c) noexcept
    {
        constexpr int last = CurveTableMailbox::tableSize - 1;
        int i = 0;

       #if ORBO_SHAPE_SSE
        const __m128 step = _mm_set1_ps (p.curveStep);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128i lastIndex = _mm_set1_epi32 (last);

        for (; i + 4 <= n; i += 4)
        {
            const __m128i s = _mm_add_epi32 (_mm_set1_epi32 (from + i), _mm_set_epi32 (3, 2, 1, 0));
            const __m128 t = _mm_mul_ps (_mm_cvtepi32_ps (s), step);
            __m128i k = _mm_cvttps_epi32 (t);
            // min (k, last) for the non-negative indices here.
            k = _mm_sub_epi32 (k, _mm_and_si128 (_mm_cmpgt_epi32 (k, lastIndex), _mm_sub_epi32 (k, lastIndex)));
            const __m128 f = _mm_sub_ps (t, _mm_cvtepi32_ps (k));

            alignas (16) int ks[4];
            _mm_store_si128 (reinterpret_cast<__m128i*> (ks), k);
            const __m128 lo = _mm_set_ps (p.table[ks[3]], p.table[ks[2]], p.table[ks[1]], p.table[ks[0]]);
            const __m128 hi = _mm_set_ps (p.table[std::min (ks[3] + 1, last)], p.table[std::min (ks[2] + 1, last)],
                                          p.table[std::min (ks[1] + 1, last)], p.table[std::min (ks[0] + 1, last)]);

            _mm_storeu_ps (c + i, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, f), lo), _mm_mul_ps (f, hi)));
        }
       #endif

        for (; i < n; ++i)
        {
            const float t = (float) (from + i) * p.curveStep;
            const int k = std::min ((int) t, last);
            const float f = t - (float) k;
            c[i] = (1.0f - f) * p.table[k] + f * p.table[std::min (k + 1, last)];
        }
    }

    template <int Channels, bool Banded, bool Coloured>
    void runShapePass (const ShapePass& p) noexcept
    {
        float s1[2] { p.s1[0], p.s1[1] }, s2[2] { p.s2[0], p.s2[1] };
        float curve[shapeChunk];

        for (int from = p.from; from < p.to; from += shapeChunk)
        {
            const int n = std::min (shapeChunk, p.to - from);
            curveValues (p, from, n, curve);

            for (int i = 0; i < n; ++i)
            {
                const int s = from + i;
                const float c = curve[i];

                for (int ch = 0; ch < Channels; ++ch)
                {
                    float v = c * p.io[ch][s] * p.gain;

                    if constexpr (Banded)
                        v = p.bands[ch].processSample (v);

                    if constexpr (Coloured)
                    {
                        const float coef = (float) s * p.sweepStep + p.sweepStart;
                        s1[ch] = (v - s1[ch]) * coef + s1[ch];
                        s2[ch] = (s1[ch] - s2[ch]) * coef + s2[ch];
                        v = s2[ch];
                    }

                    p.io[ch][s] = v;
                }
            }
        }

        for (int ch = 0; ch < Channels; ++ch)
        {
            p.s1[ch] = s1[ch];
            p.s2[ch] = s2[ch];
        }
    }

    template <int Channels>
    void runShapePass (const ShapePass& p, bool banded, bool coloured) noexcept
    {
        if (banded)
            coloured ? runShapePass<Channels, true, true> (p) : runShapePass<Channels, true, false> (p);
        else
            coloured ? runShapePass<Channels, false, true> (p) : runShapePass<Channels, false, false> (p);
    }

    // Exponent bits all set: infinite or NaN. Integer tests, so the loop vectorises.
    bool allFinite (const float* x, int n) noexcept
    {
        std::uint32_t bad = 0;

        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, x + i, sizeof bits);
            bad |= (std::uint32_t) ((bits & 0x7f800000u) == 0x7f800000u);
        }

        return bad == 0;
    }

    // The index of the first non-finite sample, or n.
    int firstNonFiniteIn (const float* x, int n) noexcept
    {
        if (allFinite (x, n))
            return n;

        int i = 0;
        while (i < n && std::isfinite (x[i]))
            ++i;
        return i;
    }
}

void SwellShaper::start (double sampleRate, int swellLength, float swellGain, float color,
                         float loHz, float hiHz, const float* curve) noexcept
{
    for (int ch = 0; ch < maxChannels; ++ch)
    {
        bands[ch] = BandFilter (sampleRate);
        bands[ch].setBand (loHz, hiHz);
        s1[ch] = s2[ch] = 0.0f;
    }

    // The coefficient moves linearly from the colour's cutoff at the start of the swell to
    // fully open next to the hit.
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    const double fc0 = std::exp (std::log (200.0) * color + std::log (18000.0) * (1.0 - color));
    const double fc = fc0 < 20.0 ? 20.0 : std::min (fc0, 0.49 * sampleRate);
    const float c0 = (float) (1.0 - std::exp (-twoPi * fc / sampleRate));
    const float c1 = (float) (1.0 - std::exp (-twoPi * std::min (0.49 * sampleRate, 18000.0) / sampleRate));
    const float span = (float) std::max (swellLength - 1, 1);
    sweepStart = c0;
    sweepStep = (c1 - c0) / span;

    table = curve;
    gain = swellGain;
    length = swellLength;
    pos = 0;
    badSample = -1;
    banded = bands[0].isActive();
    coloured = color > 0.01f;
    shaping = true;
}

int SwellShaper::shapeUpTo (float* const* io, int channels, int to, int playedFrom) noexcept
{
    if (! shaping || to <= pos)
        return 0;

    // Curve, band and colour in one pass over both channels.
    ShapePass pass {};
    pass.table = table;
    pass.bands = bands;
    pass.s1 = s1;
    pass.s2 = s2;
    pass.from = pos;
    pass.to = std::min (length, to);
    pass.curveStep = (float) (tableSize - 1) / (float) std::max (length - 1, 1);
    pass.gain = gain;
    pass.sweepStart = sweepStart;
    pass.sweepStep = sweepStep;

    for (int ch = 0; ch < channels; ++ch)
        pass.io[ch] = io[ch];

    if (channels == 2)
        runShapePass<2> (pass, banded, coloured);
    else
        runShapePass<1> (pass, banded, coloured);

    const int work = (pass.to - pass.from) * workPerSample() * channels;
    pos = pass.to;

    // Only the part that plays counts. A non-finite sample (only possible from non-finite
    // settings or overflow) ends the shaping just before it, wherever the step boundaries
    // fall.
    const int checkFrom = std::max (pass.from, playedFrom);
    int firstBad = pass.to;

    for (int ch = 0; ch < channels; ++ch)
        if (checkFrom < pass.to)
            firstBad = std::min (firstBad, checkFrom + firstNonFiniteIn (io[ch] + checkFrom, pass.to - checkFrom));

    if (firstBad < pass.to)
    {
        badSample = firstBad;
        shaping = false;
    }
    else if (pos >= length)
    {
        shaping = false;
    }

    return work;
}
