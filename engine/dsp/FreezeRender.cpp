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
                          juce::int64 seed, ChannelBuffers& output, int swellLength, bool inPlayOrder) noexcept
{
    playOrder = inPlayOrder;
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
        freeze->begin (job, *captured, captureLength, intervals, intervalCount, phaseSeed, length, *out, playOrder);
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

int FreezeRender::finalSamples() const noexcept
{
    if (stage == done)
        return length;
    return stage == frames ? freeze->getFinalSamples (job) : 0;
}

int FreezeRender::workUntilFinal (int samples) const noexcept
{
    if (! playOrder || stage == done)
        return workLeft();

    // Frames are made hop by hop; the samples before a hop are final once it is reached.
    const int hop = freeze->getHopSize();
    const int reached = stage == frames ? job.hop * numChannels + job.channel * hop : 0;
    const int needed = std::min (samples + hop - 1, length + hop - 1) / hop * hop * numChannels;
    const int frameWork = std::max (0, needed - reached) * workUnits;
    return stage == analysis ? 2 * freeze->getFftSize() * workUnits * numChannels + frameWork : frameWork;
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
