/*
 * Drives one SpectralFreeze job in steps and reports progress in work units, so callers can pace
 * the render against a budget. After every begin or step, followJob maps the job's stage onto the
 * render's three stages. Work left is estimated from the analyses, copies and frames the job still
 * owes.
 */
#include "FreezeRender.h"

#include <algorithm>
#include <cmath>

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
    out = &output;
    length = swellLength;
    stage = done;

    // The freeze takes its spectrum and loudness from the capture, which starts at the peak.
    if (freeze != nullptr)
    {
        freeze->begin (job, capturedInput, n, chord, chordSize, seed, length, output, playOrder);
        followJob();
    }
}

void FreezeRender::followJob() noexcept
{
    switch (job.stage)
    {
        case SpectralFreeze::Job::analysis:
        // Shifting is paced as analysis, through analysisWork.
        case SpectralFreeze::Job::shifting: stage = analysis; break;
        case SpectralFreeze::Job::frames:   stage = frames; break;
        case SpectralFreeze::Job::done:     stage = done; break;
    }
}

int FreezeRender::step() noexcept
{
    if (stage == done)
        return 0;

    const int before = workLeft();
    freeze->step (job, *out);
    followJob();
    // At least 1, so a step that leaves the estimate unchanged still counts, and a caller spending
    // a budget always moves on.
    return std::max (before - workLeft(), 1);
}

void FreezeRender::applyLevel (int from, int to) noexcept
{
    if (freeze != nullptr)
        freeze->applyLevel (job, *out, from, to);
}

int FreezeRender::finalSamples() const noexcept
{
    return stage == done ? length : freeze->getFinalSamples (job);
}

int FreezeRender::analysisWork() const noexcept
{
    const double frame = freeze->getHopSize() * workUnits;
    // With a hop of 512, two analyses left cost 2 × 1.5 × 512 × 36 = 55296 units.
    return (int) std::lround ((freeze->analysesLeft (job) * analysisFrames + freeze->copiesLeft (job) * copyFrames) * frame);
}

int FreezeRender::workUntilFinal (int samples) const noexcept
{
    if (! playOrder || stage == done)
        return workLeft();

    // Frames are made hop by hop; the samples before a hop are final once it is reached.
    const int hop = freeze->getHopSize();
    const int reached = stage == frames ? job.hop * numChannels + job.channel * hop : 0;
    // With a hop of 512, two channels and 1000 samples wanted: (1000 + 511) / 512 × 512 × 2 = 2048
    // frame samples, less those already reached.
    const int needed = std::min (samples + hop - 1, length + hop - 1) / hop * hop * numChannels;
    return analysisWork() + std::max (0, needed - reached) * workUnits;
}

int FreezeRender::workLeft() const noexcept
{
    return stage == done ? 0 : analysisWork() + freeze->framesLeft (job) * workUnits;
}
