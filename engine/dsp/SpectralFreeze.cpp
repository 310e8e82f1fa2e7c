#include "SpectralFreeze.h"

#include "RateScale.h"

#include <algorithm>
#include <cmath>

SpectralFreeze::SpectralFreeze() = default;

void SpectralFreeze::prepare (double rate, int channels)
{
    sampleRate = rate;
    numChannels = channels < 1 ? 1 : std::min (channels, maxChannels);

    const int order = baseFftOrder + RateScale::shiftForRate (rate);
    fftSize = 1 << order;
    hopSize = fftSize / 2;
    numBins = fftSize / 2 + 1;
    fft.prepare (order);

    window.resize ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos ((float) i * 6.2831855f / (float) (fftSize - 1));

    windowEnergy.assign ((size_t) fftSize + 1, 0.0);
    for (int i = 0; i < fftSize; ++i)
        windowEnergy[(size_t) i + 1] = windowEnergy[(size_t) i] + (double) window[(size_t) i] * (double) window[(size_t) i];

    phaseIndices.assign ((size_t) numBins, 0);
    sourceBins.assign ((size_t) numBins, 0.0f);

    for (int i = 0; i < numPhases; ++i)
    {
        const float theta = (float) i * 6.2831855f * 0.000244140625f;
        phasors[(size_t) i] = Complex (std::cos (theta), std::sin (theta));
    }

    prepareJob (ownJob);
}

void SpectralFreeze::prepareJob (Job& job) const
{
    for (auto& row : job.captured)
        row.assign ((size_t) numBins, 0.0f);
    for (auto& row : job.shifted)
        row.assign ((size_t) numBins, 0.0f);
    job.stage = Job::done;
}

void SpectralFreeze::captureSpectrum (const ChannelBuffers& captures, int n) noexcept
{
    // Only after prepare, when there are bins.
    if (fft.getSignal() == nullptr || (int) ownJob.captured[0].size() < numBins)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
        n = std::min (n, (int) captures[(size_t) ch].size());

    ownJob.captures = &captures;
    ownJob.captureLength = std::max (n, 0);
    ownJob.channel = 0;
    ownJob.sumSquares = 0.0;

    for (int ch = 0; ch < numChannels; ++ch)
        analyseChannel (ownJob);

    ownJob.stage = Job::done;
}

void SpectralFreeze::analyseChannel (Job& job) noexcept
{
    const int ch = job.channel;
    const int n = job.captureLength;
    const float* const capture = (*job.captures)[(size_t) ch].data();

    for (int j = 0; j < n; ++j)
    {
        const double x = capture[j];
        job.sumSquares += x * x;
    }

    float* const signal = fft.getSignal();
    const Complex* const bins = fft.getSpectrum();
    const int m = std::min (n, fftSize);

    for (int j = 0; j < m; ++j)
        signal[j] = window[(size_t) j] * capture[j];
    std::fill (signal + m, signal + fftSize, 0.0f);

    fft.forward();
    ++job.transforms;

    auto& spectrum = job.captured[(size_t) ch];
    for (int k = 0; k < numBins; ++k)
        spectrum[(size_t) k] = std::sqrt (bins[k].real() * bins[k].real() + bins[k].imag() * bins[k].imag());

    if (++job.channel < numChannels)
        return;

    const int samplesIn = numChannels * n;
    job.rmsIn = samplesIn < 1 ? 0.0f : (float) std::sqrt (job.sumSquares / samplesIn);

    if (numChannels == 1)
        std::copy (job.captured[0].begin(), job.captured[0].end(), job.captured[1].begin());

    job.channel = 0;
    job.interval = 0;
    job.stage = Job::shifting;
}

void SpectralFreeze::copyInterval (Job& job) noexcept
{
    // Each bin sums the chord's intervals in their order, as the chord spectrum made in one
    // pass over the bins would.
    const auto& captured = job.captured[(size_t) job.channel];
    auto& shifted = job.shifted[(size_t) job.channel];
    const float ratio = job.ratio[job.interval];

    if (job.interval == 0)
        std::fill (shifted.begin(), shifted.end(), 0.0f);

    // The divisions on their own, so that they run several at a time.
    float* const sources = sourceBins.data();
    for (int k = 0; k < numBins; ++k)
        sources[k] = (float) k / ratio;

    for (int k = 0; k < numBins; ++k)
    {
        const float src = sources[k];

        if (src >= 0.0f && src <= (float) (numBins - 1))
        {
            const int i = (int) src;
            const float f = src - (float) i;
            shifted[(size_t) k] += (1.0f - f) * captured[(size_t) i] + f * captured[(size_t) std::min (i + 1, numBins - 1)];
        }
    }

    ++job.shiftedCopies;

    if (++job.interval < job.intervalCount)
        return;

    job.interval = 0;
    if (++job.channel < numChannels)
        return;

    job.channel = 0;
    if (job.playOrder)
        setExpectedLevel (job);
    job.stage = Job::frames;
}

void SpectralFreeze::render (const ChannelBuffers& captures, int n,
                             const float* intervals, int intervalCount,
                             juce::Random& random, int len,
                             ChannelBuffers& workBuffers) noexcept
{
    begin (ownJob, captures, n, intervals, intervalCount, random.getSeed(), len, workBuffers);

    while (ownJob.stage != Job::done)
        step (ownJob, workBuffers);

    applyLevel (ownJob, workBuffers, 0, ownJob.len);
    random.setSeed (ownJob.random.getSeed());
}

void SpectralFreeze::begin (Job& job, const ChannelBuffers& captures, int n,
                            const float* intervals, int intervalCount,
                            juce::int64 randomSeed, int len, const ChannelBuffers& workBuffers,
                            bool playOrder) noexcept
{
    // Never read or write past what the caller's buffers hold.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        n = std::min (n, (int) captures[(size_t) ch].size());
        len = std::min (len, (int) workBuffers[(size_t) ch].size());
    }

    job.captures = &captures;
    job.captureLength = std::max (n, 0);
    job.sumSquares = 0.0;
    job.rmsIn = 0.0f;
    job.random.setSeed (randomSeed);
    job.playOrder = playOrder;
    job.len = std::max (len, 0);
    job.channel = 0;
    job.hop = 0;
    job.interval = 0;
    job.transforms = 0;
    job.shiftedCopies = 0;
    std::fill (job.partial, job.partial + 4, 0.0);
    std::fill (job.gain, job.gain + maxChannels, 0.0f);

    job.intervalCount = intervals == nullptr ? 1 : juce::jlimit (1, maxIntervals, intervalCount);
    for (int h = 0; h < job.intervalCount; ++h)
        job.ratio[h] = intervals == nullptr ? 1.0f : std::pow (2.0f, intervals[h] / 12.0f);

    // Only before prepare (no transform), or with nothing to render, or a job never sized.
    if (len <= 0 || fft.getSignal() == nullptr || (int) job.shifted[0].size() < numBins
        || (int) job.captured[0].size() < numBins)
    {
        job.stage = Job::done;
        return;
    }

    job.stage = Job::analysis;

    if (playOrder)
    {
        // Each channel draws what it would after every frame of the channels before it.
        const auto framesPerChannel = (juce::uint64) ((job.len + hopSize - 1) / hopSize);
        auto seed = randomSeed;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            job.channelRandom[ch].setSeed (seed);
            seed = seedAfterDraws (seed, framesPerChannel * (juce::uint64) numBins);
        }
    }
}

void SpectralFreeze::setExpectedLevel (Job& job) const noexcept
{
    // With phases drawn evenly, each bin below the top adds 2 |S|^2 to a frame's mean square
    // (the top bin |S|^2), and frames add as unrelated signals, each under its window.
    const int len = job.len;
    double windowed = 0.0;
    for (int hop = 0; hop < len; hop += hopSize)
        windowed += windowEnergy[(size_t) std::min (fftSize, len - hop)];

    const double scale = 1.0 / ((double) fftSize * (double) fftSize);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto& shifted = job.shifted[(size_t) ch];
        double power = (double) shifted[(size_t) (numBins - 1)] * shifted[(size_t) (numBins - 1)];
        for (int k = 1; k < numBins - 1; ++k)
            power += 2.0 * (double) shifted[(size_t) k] * shifted[(size_t) k];

        const auto rmsOut = (float) std::sqrt (power * scale * windowed / std::max (len, 1));
        job.gain[ch] = rmsOut > 1.0e-9f ? job.rmsIn / rmsOut : 0.0f;
    }
}

juce::int64 SpectralFreeze::seedAfterDraws (juce::int64 seed, juce::uint64 draws) noexcept
{
    if (draws == 0)
        return seed;

    // juce::Random's 48-bit linear congruence, jumped by squaring the step.
    constexpr juce::uint64 mask = 0xffffffffffffULL;
    juce::uint64 a = 0x5deece66dULL, c = 11, state = (juce::uint64) seed & mask;

    for (; draws != 0; draws >>= 1)
    {
        if ((draws & 1) != 0)
            state = (state * a + c) & mask;
        c = (c * (a + 1)) & mask;
        a = (a * a) & mask;
    }

    return (juce::int64) state;
}

int SpectralFreeze::getFinalSamples (const Job& job) const noexcept
{
    if (job.stage == Job::done)
        return job.len;
    return job.playOrder && job.stage == Job::frames ? job.hop : 0;
}

int SpectralFreeze::analysesLeft (const Job& job) const noexcept
{
    return job.stage == Job::analysis ? numChannels - job.channel : 0;
}

int SpectralFreeze::copiesLeft (const Job& job) const noexcept
{
    if (job.stage == Job::analysis)
        return numChannels * job.intervalCount;
    if (job.stage == Job::shifting)
        return (numChannels - job.channel) * job.intervalCount - job.interval;
    return 0;
}

int SpectralFreeze::framesLeft (const Job& job) const noexcept
{
    if (job.stage == Job::analysis || job.stage == Job::shifting)
        return numChannels * job.len;
    if (job.stage != Job::frames)
        return 0;
    if (job.playOrder)
        return numChannels * (job.len - job.hop) - job.channel * std::min (hopSize, job.len - job.hop);
    return (numChannels - job.channel) * job.len - job.hop;
}

void SpectralFreeze::makeFrame (Job& job, int channel, float* work) noexcept
{
    const int len = job.len;
    const int hop = job.hop;
    const float inverseScale = 1.0f / (float) fftSize;
    Complex* const bins = fft.getSpectrum();
    const float* const signal = fft.getSignal();
    const auto& shifted = job.shifted[(size_t) channel];

    drawPhases (job.playOrder ? job.channelRandom[channel] : job.random, phaseIndices.data(), numBins);

    for (int k = 0; k < numBins; ++k)
        bins[k] = phasors[(size_t) phaseIndices[(size_t) k]] * shifted[(size_t) k];

    bins[0] = Complex (0.0f, 0.0f);
    bins[numBins - 1] = Complex (shifted[(size_t) (numBins - 1)], 0.0f);

    fft.inverse();
    ++job.transforms;

    // Overlap-add: the first half lands on the previous frame's second half; the second
    // half is written first, so the buffer needs no clearing beforehand.
    const int overlap = std::min (len - hop, hopSize);
    const int frameLength = std::min (len - hop, fftSize);

    if (hop == 0)
        for (int g = 0; g < overlap; ++g)
            work[g] = signal[g] * inverseScale * window[(size_t) g];
    else
        for (int g = 0; g < overlap; ++g)
            work[hop + g] += signal[g] * inverseScale * window[(size_t) g];

    for (int g = overlap; g < frameLength; ++g)
        work[hop + g] = signal[g] * inverseScale * window[(size_t) g];
}

int SpectralFreeze::step (Job& job, ChannelBuffers& workBuffers) noexcept
{
    if (job.stage == Job::analysis)
    {
        analyseChannel (job);
        return 0;
    }

    if (job.stage == Job::shifting)
    {
        copyInterval (job);
        return 0;
    }

    if (job.stage != Job::frames)
        return 0;

    const int len = job.len;
    const int hop = job.hop;

    if (job.playOrder)
    {
        makeFrame (job, job.channel, workBuffers[(size_t) job.channel].data());

        if (++job.channel >= numChannels)
        {
            job.channel = 0;
            job.hop += hopSize;
            if (job.hop >= len)
                job.stage = Job::done;
        }

        return hopSize;
    }

    // Every frame of the first channel, then of the second: the phases are drawn in that
    // order.
    auto* work = workBuffers[(size_t) job.channel].data();
    makeFrame (job, job.channel, work);

    // The first hop of this frame is now final: its loudness goes into four running sums,
    // so that the additions do not wait on each other. A hop is a multiple of four, so the
    // sums are those of one pass over the whole channel.
    const bool last = hop + hopSize >= len;
    const int finalEnd = last ? len : hop + hopSize;
    int t = hop;
    for (; t + 4 <= finalEnd; t += 4)
        for (int i = 0; i < 4; ++i)
            job.partial[i] += (double) work[t + i] * (double) work[t + i];

    job.hop += hopSize;

    if (last)
    {
        for (; t < len; ++t)
            job.partial[0] += (double) work[t] * (double) work[t];

        const double outSquares = (job.partial[0] + job.partial[1]) + (job.partial[2] + job.partial[3]);
        const float rmsOut = (float) std::sqrt (outSquares / len);
        job.gain[job.channel] = rmsOut > 1.0e-9f ? job.rmsIn / rmsOut : 0.0f;
        std::fill (job.partial, job.partial + 4, 0.0);

        job.hop = 0;
        if (++job.channel >= numChannels)
        {
            job.channel = 0;
            job.stage = Job::done;
        }
    }

    return hopSize;
}

void SpectralFreeze::applyLevel (const Job& job, ChannelBuffers& workBuffers, int from, int to) const noexcept
{
    const int len = job.len;
    const int fade = std::min (len / 8, 96);
    from = std::max (from, 0);
    to = std::min (to, len);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* work = workBuffers[(size_t) ch].data();
        const float gain = job.gain[ch];

        for (int s = from; s < to; ++s)
            work[s] *= gain;

        // Faded at both ends after the gain, d samples from the end at weight d / fade.
        for (int s = from; s < std::min (to, fade); ++s)
            work[s] *= (float) s / (float) fade;

        for (int s = std::max (from, len - fade); s < to; ++s)
            work[s] *= (float) (len - 1 - s) / (float) fade;
    }
}

void SpectralFreeze::drawPhases (juce::Random& random, int* indices, int count) noexcept
{
    // juce::Random's generator (a 48-bit linear congruence; nextInt (4096) keeps the top 12
    // bits), run as four interleaved chains that each jump four steps, so that a draw does not
    // wait for the one before it. The draws and the generator's final state are those of
    // count calls of random.nextInt (numPhases).
    static_assert (numPhases == 4096, "a draw keeps the generator's top 12 bits");
    constexpr juce::uint64 mask = 0xffffffffffffULL, a = 0x5deece66dULL, c = 11;
    constexpr juce::uint64 a2 = (a * a) & mask, c2 = (a * c + c) & mask;
    constexpr juce::uint64 a4 = (a2 * a2) & mask, c4 = (a2 * c2 + c2) & mask;

    if (count <= 0)
        return;

    // lanes[l] is the state that gives draw i + l.
    juce::uint64 lanes[4];
    juce::uint64 state = (juce::uint64) random.getSeed();
    for (auto& lane : lanes)
        lane = state = (state * a + c) & mask;

    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        state = lanes[3];

        for (int l = 0; l < 4; ++l)
        {
            indices[i + l] = (int) (lanes[l] >> 36);
            lanes[l] = (lanes[l] * a4 + c4) & mask;
        }
    }

    for (int l = 0; i + l < count; ++l)
    {
        indices[i + l] = (int) (lanes[l] >> 36);
        state = lanes[l];
    }

    random.setSeed ((juce::int64) state);
}

int SpectralFreeze::updateHarmony (float harmony, const std::array<bool, 128>& heldNotes,
                                   float (&intervals)[maxIntervals]) noexcept
{
    // Fixed chords by choice index 1..7; 0 and anything out of range are unison.
    static constexpr int chordSizes[8] = { 1, 2, 2, 2, 3, 3, 3, 3 };
    static constexpr float chords[8][3] = {
        { 0.0f },
        { 0.0f, 12.0f },
        { 0.0f, -12.0f },
        { 0.0f, 7.0f },
        { 0.0f, 7.0f, 12.0f },
        { 0.0f, 4.0f, 7.0f },
        { 0.0f, 3.0f, 7.0f },
        { 0.0f, 12.0f, 24.0f },
    };
    constexpr int playedChoice = 8;

    // Truncated toward zero; the range test first keeps NaN and huge values out.
    const int h = (harmony > -1.0f && harmony < (float) (playedChoice + 1)) ? (int) harmony : 0;

    int count = 0;

    if (h == playedChoice)
    {
        int lowest = -1;
        for (int note = 0; note < 128; ++note)
            if (heldNotes[(size_t) note]) { lowest = note; break; }

        if (lowest >= 0)
            for (int note = lowest; note < 128 && count < maxIntervals; ++note)
                if (heldNotes[(size_t) note])
                    intervals[count++] = (float) (note - lowest);
    }
    else if (h >= 1 && h < playedChoice)
    {
        count = chordSizes[h];
        for (int i = 0; i < count; ++i)
            intervals[i] = chords[h][i];
    }

    if (count == 0)
        intervals[count++] = 0.0f;

    for (int i = count; i < maxIntervals; ++i)
        intervals[i] = 0.0f;

    return count;
}
