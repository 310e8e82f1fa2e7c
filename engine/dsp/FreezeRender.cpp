#include "FreezeRender.h"

#include <algorithm>

void FreezeRender::prepare (SpectralFreeze& engine, int channels)
{
    freeze = &engine;
    freeze->prepareJob (job);
    numChannels = juce::jlimit (1, SpectralFreeze::maxChannels, channels);
    stage = done;
}

void FreezeRender::start (const ChannelBuffers& capturedInput, int n, const float* chord, int chordSize,
                          juce::int64 seed, ChannelBuffers& output, int swellLength) noexcept
{
    captured = &capturedInput;
    out = &output;
    intervals = chord;
    intervalCount = chordSize;
    phaseSeed = seed;
    captureLength = n;
    length = swellLength;
    stage = freeze != nullptr ? analysis : done;
}

int FreezeRender::step() noexcept
{
    if (stage == analysis)
    {
        // The freeze takes its spectrum and loudness from the capture, which starts at the
        // peak.
        freeze->begin (job, *captured, captureLength, intervals, intervalCount, phaseSeed, length, *out);
        stage = frames;
        return 2 * numChannels * freeze->getFftSize() * workUnits;
    }

    if (stage == frames)
    {
        const int covered = freeze->step (job, *out);

        if (job.stage == SpectralFreeze::Job::done)
            stage = done;

        return std::max (covered, 1) * workUnits;
    }

    return 0;
}

void FreezeRender::applyLevel (int from, int to) noexcept
{
    if (freeze != nullptr)
        freeze->applyLevel (job, *out, from, to);
}

int FreezeRender::workLeft() const noexcept
{
    switch (stage)
    {
        case analysis: return (2 * freeze->getFftSize() * workUnits + length * workUnits) * numChannels;
        case frames:   return freeze->framesLeft (job) * workUnits / numChannels * numChannels;
        case done:     break;
    }

    return 0;
}
