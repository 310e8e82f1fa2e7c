#pragma once

#include "SpectralFreeze.h"

// A swell's frozen-spectrum chord, rendered in resumable steps through a shared
// SpectralFreeze: the analysis of the capture one channel per step, the chord's spectrum one
// interval of one channel per step, then one frame per step. Its level goes
// onto each stretch just before that stretch is shaped, once the stretch is final. In play
// order (a shortened swell, whose lead is short) the level is known from the
// analysis on and the frames come hop by hop, so the swell may start once the frames of its
// first played samples are made, and the rest follow while it plays.
class FreezeRender
{
public:
    using ChannelBuffers = SpectralFreeze::ChannelBuffers;

    // Work units per sample and channel of the frames, roughly in proportion to the cost as
    // measured, and those of a channel's analysis and of one interval's copy, in frames (a
    // hop of units); they only pace the renders, never change them.
    static constexpr int workUnits = 36;
    static constexpr double analysisFrames = 1.5;
    static constexpr double copyFrames = 0.75;

    // A forward transform elsewhere (the detector's), per point, in the same units.
    static constexpr int transformUnitsPerPoint = 20;

    // Allocates: host thread, processing stopped, after the freeze's own prepare. The freeze
    // must outlive the render.
    void prepare (SpectralFreeze& freeze, int channels);

    // Renders length samples into out from the first n samples of captured, with the chord
    // (copied here) and the phases' seed; the buffers must outlive the render.
    void start (const ChannelBuffers& captured, int n, const float* intervals, int intervalCount,
                juce::int64 phaseSeed, ChannelBuffers& out, int length, bool playOrder = false) noexcept;

    // One step of the analysis, or one frame; returns the work it did.
    int step() noexcept;

    // Samples from..to of every channel to the capture's loudness, with the fades; only for
    // samples below finalSamples().
    void applyLevel (int from, int to) noexcept;

    void stop() noexcept { stage = done; }

    // Frames still to make.
    bool isRendering() const noexcept { return stage != done; }

    // Samples 0 .. this are final, every frame on them made.
    int finalSamples() const noexcept;

    // Whether a swell whose played part starts at `sample` may start: its frames made there
    // (in play order), or all of them.
    bool isReadyFor (int sample) const noexcept
    {
        return stage == done || (playOrder && stage == frames && finalSamples() >= sample);
    }

    // Work left, and the work left until the first `samples` samples are final.
    int workLeft() const noexcept;
    int workUntilFinal (int samples) const noexcept;

private:
    enum Stage { analysis, frames, done };

    // The work of the analysis steps left.
    int analysisWork() const noexcept;
    void followJob() noexcept;

    SpectralFreeze* freeze = nullptr;
    SpectralFreeze::Job job;
    ChannelBuffers* out = nullptr;
    int length = 0;
    int numChannels = 2;
    bool playOrder = false;
    Stage stage = done;
};
