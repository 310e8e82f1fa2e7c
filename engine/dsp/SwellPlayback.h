#pragma once

#include "RateScale.h"

// How one voice plays its swell at the host's rate: how many samples it plays, and which
// rendered samples each of them comes from. A swell is as long as asked when that fits
// before its hit; otherwise it is exactly as long as the room its hit leaves, a whole,
// shorter swell rendered and shaped over just those samples, so that it still rises from
// silence. Above 96 kHz the swell is rendered at the rate divided by a power of two and read
// through a cubic: played sample p lies (length - 1 - p) / factor rendered samples before
// the last one, so that the swell ends on the same instant as its render.
class SwellPlayback
{
public:
    // The samples a swell plays: `asked` (already no longer than the look-ahead) when it fits,
    // otherwise the room its hit leaves. The swell starts no sooner than `lead` samples after
    // the last of its capture arrives (capture - 1 samples after the peak), and no sooner than
    // the block that detects the hit (onsetPos below 0: the peak lay in an earlier block). At
    // least one sample.
    static int length (int asked, int latency, int capture, int lead, int onsetPos) noexcept;

    // The rendered samples a swell of `samples` played samples is made of: it ends on the same
    // instant as the swell and reaches back to within one rendered sample of its first.
    static int renderedLength (int samples, int renderFactor) noexcept;

    // Host thread: what the host's rate is divided by for the render (1, 2, 4 or 8).
    void prepare (int renderFactor) noexcept;

    // A swell of `samples` samples.
    void start (int samples) noexcept;

    int renderedLength() const noexcept { return rendered; }

    // Rendered samples 0 .. this are what the first playedEnd played samples read.
    int renderedThrough (int playedEnd) const noexcept;

    // How many played samples come before the first that reads rendered sample `sample`.
    int playedBefore (int sample) const noexcept;

    // Adds played samples from .. from + n - 1, times gain, to out[0 .. n).
    void addTo (float* out, const float* renderedSamples, int from, int n, float gain) const noexcept;

private:
    int factor = 1;
    int shift = 0;
    int played = 0;
    int rendered = 0;
    float weights[RateScale::maxSwellRenderFactor][4] {};   // the cubic's, at each phase between two rendered samples
};
