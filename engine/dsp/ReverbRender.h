#pragma once

#include "SwellReverb.h"

#include <array>
#include <vector>

// A swell's reverb, rendered in resumable steps: the capture goes into a cleared reverb
// newest sample first, then the tail rings out in silence; each stretch of output is stored
// mirrored, so the swell reads forwards and rises into the hit.
class ReverbRender
{
public:
    static constexpr int maxChannels = SwellReverb::maxChannels;
    using ChannelBuffers = std::array<std::vector<float>, maxChannels>;

    // Work units per sample and channel, roughly in proportion to the cost as measured; they
    // only pace the renders, never change them.
    static constexpr int workUnits = 16;

    // Allocates: host thread, processing stopped. sampleRate is the render's; rateDivision
    // what the host's rate was divided by to give it.
    void prepare (double sampleRate, int channels, int rateDivision = 1);

    // Renders length samples into out from the first n samples of captured; both are read or
    // written only by step, and must outlive the render.
    void start (const ChannelBuffers& captured, int n, ChannelBuffers& out, int length, float roomSize) noexcept;

    // One stretch; returns the work it did.
    int step() noexcept;

    void stop() noexcept { rendering = false; }

    bool isRendering() const noexcept { return rendering; }
    int workLeft() const noexcept     { return rendering ? (length - pos) * workUnits * numChannels : 0; }

private:
    SwellReverb reverb;
    const ChannelBuffers* captured = nullptr;
    ChannelBuffers* out = nullptr;
    int captureLength = 0;
    int length = 0;
    int pos = 0;
    int numChannels = 2;
    bool rendering = false;
};
