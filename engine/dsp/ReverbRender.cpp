#include "ReverbRender.h"

#include <juce_core/juce_core.h>

#include <algorithm>

void ReverbRender::prepare (double sampleRate, int channels, int rateDivision)
{
    numChannels = juce::jlimit (1, maxChannels, channels);
    reverb.prepare (sampleRate, numChannels);

    // The damping is a one-pole per sample. Made at the host's rate divided down, the same
    // decay per second needs that pole raised to the division (0.215 to 0.046 and less),
    // which lies below the reverb's least: take the least.
    reverb.setDamping (rateDivision > 1 ? 0.0f : 0.3f);
    rendering = false;
}

void ReverbRender::start (const ChannelBuffers& capturedInput, int n, ChannelBuffers& output,
                          int swellLength, float roomSize) noexcept
{
    captured = &capturedInput;
    out = &output;
    captureLength = n;
    length = swellLength;
    pos = 0;
    reverb.clear();
    reverb.setRoomSize (roomSize);
    rendering = true;
}

int ReverbRender::step() noexcept
{
    if (! rendering)
        return 0;

    constexpr int chunk = 256;
    const int n = captureLength;
    const int fed = std::min (n, length);
    const int from = pos;
    const int count = std::min (chunk, length - from);
    float scratch[maxChannels][chunk];
    float* channels[maxChannels] { scratch[0], scratch[1] };

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < count && from + i < fed; ++i)
            scratch[ch][i] = (*captured)[(size_t) ch][(size_t) (n - 1 - (from + i))];

    reverb.process (channels, count, juce::jlimit (0, count, fed - from));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* dest = (*out)[(size_t) ch].data() + (length - 1 - from);
        for (int i = 0; i < count; ++i)
            dest[-i] = scratch[ch][i];
    }

    pos += count;
    if (pos >= length)
        rendering = false;

    return count * workUnits * numChannels;
}
