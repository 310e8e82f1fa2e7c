#pragma once

#include "SpectralFreeze.h"

// A swell's frozen-spectrum chord, rendered in resumable steps through a shared
// SpectralFreeze: first the analysis of the capture, then one frame per step. Once done, its
// level goes onto each stretch just before that stretch is shaped.
class FreezeRender
{
public:
    using ChannelBuffers = SpectralFreeze::ChannelBuffers;

    // Work units per sample and channel, roughly in proportion to the cost as measured; they
    // only pace the renders, never change them.
    static constexpr int workUnits = 36;

    // Allocates: host thread, processing stopped, after the freeze's own prepare. The freeze
    // must outlive the render.
    void prepare (SpectralFreeze& freeze, int channels);

    // Renders length samples into out from the first n samples of captured, with the chord
    // and the phases' seed; the buffers must outlive the render.
    void start (const ChannelBuffers& captured, int n, const float* intervals, int intervalCount,
                juce::int64 phaseSeed, ChannelBuffers& out, int length) noexcept;

    // The analysis, or one frame; returns the work it did.
    int step() noexcept;

    // Samples from..to of every channel to the capture's loudness, with the fades.
    void applyLevel (int from, int to) noexcept;

    void stop() noexcept { stage = done; }

    bool isRendering() const noexcept { return stage != done; }
    int workLeft() const noexcept;

private:
    enum Stage { analysis, frames, done };

    SpectralFreeze* freeze = nullptr;
    SpectralFreeze::Job job;
    const ChannelBuffers* captured = nullptr;
    ChannelBuffers* out = nullptr;
    const float* intervals = nullptr;
    int intervalCount = 1;
    juce::int64 phaseSeed = 0;
    int captureLength = 0;
    int length = 0;
    int numChannels = 2;
    Stage stage = done;
};
