/*
 * Sizes each voice's swell and maps its played samples onto the rendered ones. prepare fixes the
 * factor and the cubic's weights, start sets the played and rendered counts, and renderedThrough,
 * playedBefore and addTo count back from the last sample, so the played swell and its render end
 * together.
 */
#include "SwellPlayback.h"

#include <algorithm>
#include <cstdint>

int SwellPlayback::length (int asked, int latency, int capture, int lead, int onsetPos) noexcept
{
    // The room is the lesser of two limits, each at least the look-ahead less something. Example:
    // latency 1000, capture 200, lead 50, onsetPos -30 gives min (751, 970) = 751.
    const auto room = std::min ((std::int64_t) latency - std::max (capture - 1, 0) - lead,
                                (std::int64_t) latency + std::min (onsetPos, 0));
    return (int) std::clamp (room, (std::int64_t) 1, (std::int64_t) std::max (asked, 1));
}

int SwellPlayback::renderedLength (int samples, int renderFactor) noexcept
{
    if (renderFactor <= 1 || samples <= 0)
        return samples;
    // Rounds up, e.g. 10 samples at factor 4 need 3 rendered ones.
    return (samples + renderFactor - 1) / renderFactor;
}

void SwellPlayback::prepare (int renderFactor) noexcept
{
    factor = std::clamp (renderFactor, 1, RateScale::maxSwellRenderFactor);
    shift = 0;
    // shift becomes log2 of the factor, so `>> shift` and `& (factor - 1)` divide and take
    // remainders for a power-of-two factor.
    while ((1 << shift) < factor)
        ++shift;

    // Catmull-Rom weights at t = phase / factor, for the four samples around the point.
    for (int phase = 0; phase < factor; ++phase)
    {
        const float t = (float) phase / (float) factor, t2 = t * t, t3 = t2 * t;
        weights[phase][0] = 0.5f * (-t3 + 2.0f * t2 - t);
        weights[phase][1] = 0.5f * (3.0f * t3 - 5.0f * t2 + 2.0f);
        weights[phase][2] = 0.5f * (-3.0f * t3 + 4.0f * t2 + t);
        weights[phase][3] = 0.5f * (t3 - t2);
    }

    start (0);
}

void SwellPlayback::start (int samples) noexcept
{
    played = std::max (samples, 0);
    rendered = renderedLength (played, factor);
}

int SwellPlayback::renderedThrough (int playedEnd) const noexcept
{
    if (factor == 1)
        return std::clamp (playedEnd, 0, played);

    // The cubic reads one rendered sample before the point and two after it.
    const int last = rendered - 1;
    const auto below = [&] (int p) { return last - ((played - 1 - p + factor - 1) >> shift); };

    if (playedEnd <= 0)
        return std::max (0, below (0) - 1);
    return std::min (rendered, below (std::min (playedEnd, played) - 1) + 3);
}

int SwellPlayback::playedBefore (int sample) const noexcept
{
    if (factor == 1)
        return std::clamp (sample, 0, played);

    const auto count = (std::int64_t) played - 1 - (std::int64_t) factor * (rendered + 1 - sample);
    return (int) std::clamp (count, (std::int64_t) 0, (std::int64_t) played);
}

void SwellPlayback::addTo (float* out, const float* in, int from, int n, float gain) const noexcept
{
    // Stops at the swell's end.
    n = std::min (n, played - from);

    if (factor == 1)
    {
        for (int m = 0; m < n; ++m)
            out[m] += in[from + m] * gain;
        return;
    }

    const int last = rendered - 1;
    const auto at = [in, last] (int i) { return i >= 0 && i <= last ? in[i] : 0.0f; };

    for (int m = 0; m < n; ++m)
    {
        // before counts played samples back from the last one. Example: factor 4, before 5 gives r
        // 1 and i = last - 2, and phase 3 puts the point 0.75 past it, 1.25 rendered samples
        // before the last.
        const int before = played - 1 - (from + m);
        const int r = before & (factor - 1);
        const int i = last - (before >> shift) - (r != 0 ? 1 : 0);
        const float* w = weights[r != 0 ? factor - r : 0];
        out[m] += (w[0] * at (i - 1) + w[1] * at (i) + w[2] * at (i + 1) + w[3] * at (i + 2)) * gain;
    }
}
