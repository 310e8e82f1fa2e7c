#include "ReverseSwell.h"

#include "EventPool.h"

#include "BandFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define ORBO_SHAPE_SSE 1
#else
 #define ORBO_SHAPE_SSE 0
#endif

namespace
{
    // NaN counts as below the range.
    float clampValue (float x, float lo, float hi) noexcept
    {
        if (! (x >= lo))
            return lo;
        return x > hi ? hi : x;
    }

    // Truncated choice index, kept inside lo..hi; NaN gives lo.
    int choiceIndex (float x, int lo, int hi) noexcept
    {
        return (int) clampValue (x, (float) lo, (float) hi);
    }

    int nearestInt (double x) noexcept
    {
        const double r = std::round (x);
        if (! (r > -2147483648.0))
            return std::isnan (r) ? 0 : -2147483647 - 1;
        return r < 2147483647.0 ? (int) r : 2147483647;
    }

    int clampToInt (juce::int64 x) noexcept
    {
        return (int) juce::jlimit<juce::int64> (-2147483647 - 1, 2147483647, x);
    }

    constexpr float minimumMix = 0.0001f;
}

namespace
{
    // The start-up table of each template, in force until the processor gives its own.
    void formulaTable (int choice, CurveTableMailbox::Table& table) noexcept
    {
        constexpr float pi = juce::MathConstants<float>::pi;

        for (int i = 0; i < (int) table.size(); ++i)
        {
            const float a = (float) i / (float) (table.size() - 1);
            float v;

            switch (choice)
            {
                case 0:  v = (1.0f - std::cos (pi * a)) * 0.5f; break;                           // Bloom
                case 1:  v = a * a; break;                                                       // Sigh
                case 2:  v = (std::exp (3.0f * a) - 1.0f) / (std::exp (3.0f) - 1.0f); break;     // Ghost
                case 3:  v = a < 0.7f ? a * 0.3f / 0.7f : (a - 0.7f) * 0.7f / 0.3f + 0.3f; break; // Spear
                case 4:  v = a * (1.0f - std::cos (6.0f * pi * a)) * 0.5f; break;                // Wave
                case 5:  v = a > 0.5f ? 1.0f : 0.0f; break;                                      // Pulse
                default: v = a; break;
            }

            table[(size_t) i] = clampValue (v, 0.0f, 1.0f);
        }
    }
}

ReverseSwell::ReverseSwell()
{
    for (int t = 0; t < numTemplates; ++t)
        formulaTable (t, templateTables[(size_t) t]);

    loadCurvePreset (0);
}

void ReverseSwell::prepare (double newSampleRate, int channels, int longestLatency)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, maxChannels, channels);

    for (auto& reverb : reverbs)
    {
        reverb.prepare (sampleRate, numChannels);
        reverb.setDamping (0.3f);
    }

    spectral.prepare (sampleRate, numChannels);

    for (auto& job : jobs)
        spectral.prepareJob (job.frames);

    // A swell is never longer than the look-ahead nor than 2 s, and is made of at most 60 ms.
    const int capacity = std::max (0, std::min (nearestInt (2.0 * sampleRate), longestLatency));
    const int captureCapacity = std::min (capacity, std::max (0, nearestInt (60.0 * sampleRate * 0.001)));

    for (auto& voice : voices)
    {
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            const bool used = ch < numChannels;
            voice.samples[(size_t) ch].assign (used ? (size_t) capacity : 0, 0.0f);
            voice.captured[(size_t) ch].assign (used ? (size_t) captureCapacity : 0, 0.0f);
        }

        voice.capacity = capacity;
    }

    resetVoices();
}

void ReverseSwell::resetVoices() noexcept
{
    for (auto& voice : voices)
    {
        voice.active = false;
        voice.startDelay = SwellVoice::idleDelay;
        voice.length = 0;
        voice.position = 0;
        voice.offset = 0;
        voice.waiting = false;
    }

    for (auto& job : jobs)
        job.stage = RenderJob::done;
}

void ReverseSwell::setParameters (const Settings& s) noexcept
{
    probability = s.probability;
    mutation = s.mutation;
    dynamics = s.dynamics;

    enabled = s.enable > 0.5f;

    const int choice = choiceIndex (s.preset, 0, numTemplates - 1);

    // An install and the template choice meet here, once per block.
    if (curveSlot.update (choice, curveTable))
        loadCurvePreset (choice);

    lengthMs = clampValue (s.lengthMs, 100.0f, 1400.0f);

    reverbAmount = clampValue (s.reverb, 0.0f, 1.0f);

    mix = clampValue (s.mix, 0.0f, 1.0f);

    bandLoHz = s.loHz;
    bandHiHz = s.hiHz;

    mode = s.mode > 0.5f ? 1 : 0;
    color = clampValue (s.color, 0.0f, 1.0f);

    intervalCount = SpectralFreeze::updateHarmony (s.harmony, s.heldNotes, intervals);
}

void ReverseSwell::loadCurvePreset (int choice) noexcept
{
    if (choice >= 0 && choice < numTemplates)
        curveTable = templateTables[(size_t) choice];
    else
        formulaTable (choice, curveTable);
}

void ReverseSwell::setTemplateTable (int choice, const float* table1024) noexcept
{
    if (choice >= 0 && choice < numTemplates && table1024 != nullptr)
        std::copy (table1024, table1024 + tableSize, templateTables[(size_t) choice].begin());
}

void ReverseSwell::setTemplateGeneration (int generation) noexcept
{
    curveSlot.setTemplateGeneration (generation);
}

void ReverseSwell::installCurveTable (const float* table1024, int tag)
{
    if (table1024 != nullptr)
        curveSlot.install (table1024, tag);
}

bool ReverseSwell::capture (int v, const LatencyDelayLine& history,
                           const juce::AudioBuffer<float>& block) noexcept
{
    auto& voice = voices[(size_t) v];
    const auto first = voice.recipe.captureStart - history.getSamplesWritten();
    const int n = voice.recipe.captureLength;

    // Input that has already left the history (a long bypass while the voice waited) is gone.
    if (history.getHistoryLength() > 0 && -first > (juce::int64) history.getHistoryLength())
        return false;

    // Before the block the samples come from the history (age 1 is the sample just before
    // the block). A channel that the block or the history lacks reads 0, and so does a
    // non-finite sample, which would otherwise poison the whole swell.
    const int fromHistory = (int) std::min ((juce::int64) n, std::max ((juce::int64) 0, -first));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* dest = voice.captured[(size_t) ch].data();
        const float* input = ch < block.getNumChannels() ? block.getReadPointer (ch) : nullptr;
        const int inputLength = block.getNumSamples();

        history.readHistory (ch, clampToInt (-first), fromHistory, dest);

        for (int j = fromHistory; j < n; ++j)
        {
            const auto q = first + j;
            dest[j] = input != nullptr && q < inputLength ? input[q] : 0.0f;
        }

        for (int j = 0; j < n; ++j)
            if (! std::isfinite (dest[j]))
                dest[j] = 0.0f;
    }

    return true;
}

namespace
{
    // What one stretch of the shaping pass reads and carries on; the loop below is stamped
    // out for each channel count and each combination of band and colour, so it carries no
    // branches. It runs in place, samples from..to of the swell.
    struct ShapePass
    {
        float* io[2];
        const float* table;
        BandFilter* bands;
        float* s1;
        float* s2;
        int from, to;
        float curveStep, gain, sweepStart, sweepStep;
    };

    constexpr int shapeChunk = 256;

    // The curve's value at samples from..from+n of the swell: table position s * step,
    // linearly interpolated. With SSE four samples at a time, with the same arithmetic.
    void curveValues (const ShapePass& p, int from, int n, float* c) noexcept
    {
        constexpr int last = CurveTableMailbox::tableSize - 1;
        int i = 0;

       #if ORBO_SHAPE_SSE
        const __m128 step = _mm_set1_ps (p.curveStep);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128i lastIndex = _mm_set1_epi32 (last);

        for (; i + 4 <= n; i += 4)
        {
            const __m128i s = _mm_add_epi32 (_mm_set1_epi32 (from + i), _mm_set_epi32 (3, 2, 1, 0));
            const __m128 t = _mm_mul_ps (_mm_cvtepi32_ps (s), step);
            __m128i k = _mm_cvttps_epi32 (t);
            // min (k, last) for the non-negative indices here.
            k = _mm_sub_epi32 (k, _mm_and_si128 (_mm_cmpgt_epi32 (k, lastIndex), _mm_sub_epi32 (k, lastIndex)));
            const __m128 f = _mm_sub_ps (t, _mm_cvtepi32_ps (k));

            alignas (16) int ks[4];
            _mm_store_si128 (reinterpret_cast<__m128i*> (ks), k);
            const __m128 lo = _mm_set_ps (p.table[ks[3]], p.table[ks[2]], p.table[ks[1]], p.table[ks[0]]);
            const __m128 hi = _mm_set_ps (p.table[std::min (ks[3] + 1, last)], p.table[std::min (ks[2] + 1, last)],
                                          p.table[std::min (ks[1] + 1, last)], p.table[std::min (ks[0] + 1, last)]);

            _mm_storeu_ps (c + i, _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, f), lo), _mm_mul_ps (f, hi)));
        }
       #endif

        for (; i < n; ++i)
        {
            const float t = (float) (from + i) * p.curveStep;
            const int k = std::min ((int) t, last);
            const float f = t - (float) k;
            c[i] = (1.0f - f) * p.table[k] + f * p.table[std::min (k + 1, last)];
        }
    }

    template <int Channels, bool Banded, bool Coloured>
    void runShapePass (const ShapePass& p) noexcept
    {
        float s1[2] { p.s1[0], p.s1[1] }, s2[2] { p.s2[0], p.s2[1] };
        float curve[shapeChunk];

        for (int from = p.from; from < p.to; from += shapeChunk)
        {
            const int n = std::min (shapeChunk, p.to - from);
            curveValues (p, from, n, curve);

            for (int i = 0; i < n; ++i)
            {
                const int s = from + i;
                const float c = curve[i];

                for (int ch = 0; ch < Channels; ++ch)
                {
                    float v = c * p.io[ch][s] * p.gain;

                    if constexpr (Banded)
                        v = p.bands[ch].processSample (v);

                    if constexpr (Coloured)
                    {
                        const float coef = (float) s * p.sweepStep + p.sweepStart;
                        s1[ch] = (v - s1[ch]) * coef + s1[ch];
                        s2[ch] = (s1[ch] - s2[ch]) * coef + s2[ch];
                        v = s2[ch];
                    }

                    p.io[ch][s] = v;
                }
            }
        }

        for (int ch = 0; ch < Channels; ++ch)
        {
            p.s1[ch] = s1[ch];
            p.s2[ch] = s2[ch];
        }
    }

    template <int Channels>
    void runShapePass (const ShapePass& p, bool banded, bool coloured) noexcept
    {
        if (banded)
            coloured ? runShapePass<Channels, true, true> (p) : runShapePass<Channels, true, false> (p);
        else
            coloured ? runShapePass<Channels, false, true> (p) : runShapePass<Channels, false, false> (p);
    }

    // Work units per sample and channel of each stage, roughly in proportion to their cost
    // as measured; they only pace the renders, never change them.
    constexpr int reverbUnits = 16;
    constexpr int freezeUnits = 36;
    int shapeUnits (bool banded, bool coloured) noexcept { return 8 + (banded ? 12 : 0) + (coloured ? 12 : 0); }

    // Exponent bits all set: infinite or NaN. Integer tests, so the loop vectorises.
    bool allFinite (const float* x, int n) noexcept
    {
        std::uint32_t bad = 0;

        for (int i = 0; i < n; ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, x + i, sizeof bits);
            bad |= (std::uint32_t) ((bits & 0x7f800000u) == 0x7f800000u);
        }

        return bad == 0;
    }

    // The index of the first non-finite sample, or n.
    int firstNonFinite (const float* x, int n) noexcept
    {
        if (allFinite (x, n))
            return n;

        int i = 0;
        while (i < n && std::isfinite (x[i]))
            ++i;
        return i;
    }

    // Samples per render step: small enough to pace finely, large enough to cost little to
    // resume.
    constexpr int stepSamples = 512;
}

ReverseSwell::ColourSweep ReverseSwell::colourSweep (int len, float swellColor) const noexcept
{
    // Two one-poles whose coefficient moves linearly from the colour's cutoff at the start of
    // the swell to fully open next to the hit.
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    const double fc0 = std::exp (std::log (200.0) * swellColor + std::log (18000.0) * (1.0 - swellColor));
    const double fc = fc0 < 20.0 ? 20.0 : std::min (fc0, 0.49 * sampleRate);
    const float c0 = (float) (1.0 - std::exp (-twoPi * fc / sampleRate));
    const float c1 = (float) (1.0 - std::exp (-twoPi * std::min (0.49 * sampleRate, 18000.0) / sampleRate));
    const float span = (float) std::max (len - 1, 1);

    return { c0, (c1 - c0) / span };
}

void ReverseSwell::trigger (int onsetPos, int latency, int blockLength,
                            float loudness, float brightness, float strength,
                            const LatencyDelayLine& history, const juce::AudioBuffer<float>& block) noexcept
{
    // Before prepare there is no buffer to render into.
    if (voices[0].capacity <= 0)
        return;

    if (! enabled || mix < minimumMix)
        return;

    if (probability < 1.0f && random.nextFloat() >= probability)
        return;

    const float factor = 1.0f + (0.4f - 0.8f * brightness) * dynamics;
    const double exactLength = std::round ((double) lengthMs * sampleRate * 0.001 * (double) factor);
    const int maxLength = (int) (2.0 * sampleRate);
    const int full = ! (exactLength >= 1.0) ? 1 : (exactLength > (double) maxLength ? maxLength : (int) exactLength);

    // Never longer than the look-ahead, or it could not end before the hit is heard.
    const int swellLength = std::min (full, std::max (latency, 1));
    const int n = std::max (0, std::min (nearestInt (60.0 * sampleRate * 0.001), swellLength));

    // Nor can it start before the last of its capture has arrived, n - 1 samples after the
    // peak, whichever block that falls in; what does not fit is cut from its quiet start, so
    // that it still ends on the sample before the hit. (Starting before this block, the
    // second bound, could only happen with a look-ahead shorter than the peak search.)
    // It also keeps a minimum lead after that, for its render to spread over some blocks
    // (less only with a look-ahead too short to hold it).
    const int lead = juce::jlimit (0, std::max (latency - n, 0), nearestInt (minimumLeadSeconds * sampleRate));
    const auto room = std::min ((juce::int64) latency - std::max (n - 1, 0) - lead,
                                (juce::int64) latency + std::min (onsetPos, 0));
    const int played = (int) juce::jlimit ((juce::int64) 1, (juce::int64) swellLength, room);

    const int v = EventPool::choose (voices);
    auto& voice = voices[(size_t) v];
    voice.active = false;
    voice.position = 0;
    voice.length = std::min (voice.capacity, played);

    // Every draw for this hit is made here, in the order of the onsets, so that the host's
    // block size, which decides when the swell is rendered, never changes what it draws.
    const float m = mutation > 0.0f ? 1.0f + (2.0f * random.nextFloat() - 1.0f) * mutation * 0.4f : 1.0f;

    auto& recipe = voice.recipe;
    recipe.phaseSeed = mode == 1 ? random.nextInt64() : 0;
    recipe.captureStart = history.getSamplesWritten() + onsetPos;
    recipe.captureLength = std::min (n, (int) voice.captured[0].size());
    recipe.renderLength = std::min (voice.capacity, swellLength);
    recipe.gain = ((loudness - 1.0f) * dynamics + 1.0f) * strength * m;
    recipe.mode = mode;
    recipe.color = color;
    recipe.roomSize = 0.6f + 0.35f * reverbAmount;
    recipe.bandLoHz = bandLoHz;
    recipe.bandHiHz = bandHiHz;
    std::copy (intervals, intervals + maxIntervals, recipe.intervals);
    recipe.intervalCount = intervalCount;
    recipe.curve = curveTable;

    voice.offset = recipe.renderLength - voice.length;
    voice.waiting = true;
    voice.startDelay = clampToInt (std::max ((juce::int64) 0, (juce::int64) latency + onsetPos - voice.length));
    voice.startAt = history.getSamplesWritten() + voice.startDelay;
    voice.serial = hitsTaken++;
    jobs[(size_t) v].stage = RenderJob::capturing;

    if ((juce::int64) onsetPos + n <= (juce::int64) blockLength)
    {
        if (capture (v, history, block))
            startRender (v);
        else
            drop (voice);
    }
}

void ReverseSwell::drop (SwellVoice& voice) noexcept
{
    voice.waiting = false;
    voice.startDelay = SwellVoice::idleDelay;
    voice.length = 0;
    jobs[(size_t) (&voice - voices.data())].stage = RenderJob::done;
}

void ReverseSwell::startRender (int v) noexcept
{
    const auto& recipe = voices[(size_t) v].recipe;
    auto& job = jobs[(size_t) v];

    job.pos = 0;

    for (int ch = 0; ch < maxChannels; ++ch)
    {
        job.bands[ch] = BandFilter (sampleRate);
        job.bands[ch].setBand (recipe.bandLoHz, recipe.bandHiHz);
        job.s1[ch] = job.s2[ch] = 0.0f;
    }

    job.sweep = colourSweep (recipe.renderLength, recipe.color);

    // The swell is made with the settings of its trigger, whenever it renders.
    if (recipe.mode == 0)
    {
        reverbs[(size_t) v].clear();
        reverbs[(size_t) v].setRoomSize (recipe.roomSize);
        job.stage = RenderJob::reverb;
    }
    else
    {
        job.stage = RenderJob::analysis;
    }
}

bool ReverseSwell::readyToStart (int v) const noexcept
{
    const auto& job = jobs[(size_t) v];
    return job.stage == RenderJob::done || (job.stage == RenderJob::shape && job.pos >= voices[(size_t) v].offset);
}

int ReverseSwell::workBeforeStart (int v) const noexcept
{
    const auto& voice = voices[(size_t) v];
    const auto& job = jobs[(size_t) v];
    const int full = voice.recipe.renderLength;
    const int cut = voice.offset;
    const int shape = shapeUnits (job.bands[0].isActive(), voice.recipe.color > 0.01f);
    int work = 0;

    switch (job.stage)
    {
        case RenderJob::reverb:   work = (full - job.pos) * reverbUnits + cut * shape; break;
        case RenderJob::analysis: work = 2 * spectral.getFftSize() * freezeUnits + full * freezeUnits + cut * shape; break;
        case RenderJob::freeze:   work = spectral.framesLeft (job.frames) * freezeUnits / numChannels + cut * shape; break;
        case RenderJob::shape:    work = std::max (0, cut - job.pos) * shape; break;
        case RenderJob::capturing:
        case RenderJob::done:    return 0;
    }

    return work * numChannels;
}

int ReverseSwell::step (int v) noexcept
{
    auto& voice = voices[(size_t) v];
    auto& job = jobs[(size_t) v];
    const auto& recipe = voice.recipe;
    const int full = recipe.renderLength;
    const int n = recipe.captureLength;

    switch (job.stage)
    {
        case RenderJob::reverb:
        {
            // The capture goes in newest sample first, then the tail rings out in silence;
            // each stretch of output is stored mirrored, so the swell reads forwards.
            constexpr int chunk = 256;
            const int fed = std::min (n, full);
            const int from = job.pos;
            const int count = std::min (chunk, full - from);
            float scratch[maxChannels][chunk];
            float* channels[maxChannels] { scratch[0], scratch[1] };

            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < count && from + i < fed; ++i)
                    scratch[ch][i] = voice.captured[(size_t) ch][(size_t) (n - 1 - (from + i))];

            reverbs[(size_t) v].process (channels, count, juce::jlimit (0, count, fed - from));

            for (int ch = 0; ch < numChannels; ++ch)
            {
                float* out = voice.samples[(size_t) ch].data() + (full - 1 - from);
                for (int i = 0; i < count; ++i)
                    out[-i] = scratch[ch][i];
            }

            job.pos += count;
            if (job.pos >= full)
            {
                job.stage = RenderJob::shape;
                job.pos = 0;
                voice.waiting = false;
            }

            return count * reverbUnits * numChannels;
        }

        case RenderJob::analysis:
        {
            // The freeze takes its spectrum and loudness from the capture, which starts at
            // the peak.
            spectral.begin (job.frames, voice.captured, n, recipe.intervals, recipe.intervalCount,
                            recipe.phaseSeed, full, voice.samples);
            job.stage = RenderJob::freeze;
            return 2 * numChannels * spectral.getFftSize() * freezeUnits;
        }

        case RenderJob::freeze:
        {
            const int covered = spectral.step (job.frames, voice.samples);

            if (job.frames.stage == SpectralFreeze::Job::done)
            {
                job.stage = RenderJob::shape;
                job.pos = 0;
                voice.waiting = false;
            }

            return std::max (covered, 1) * freezeUnits;
        }

        case RenderJob::shape:
            return shapeUpTo (v, job.pos + stepSamples);

        case RenderJob::capturing:
        case RenderJob::done:
            break;
    }

    return 0;
}

int ReverseSwell::shapeUpTo (int v, int to) noexcept
{
    auto& voice = voices[(size_t) v];
    auto& job = jobs[(size_t) v];
    const auto& recipe = voice.recipe;
    const int full = recipe.renderLength;

    if (job.stage != RenderJob::shape || to <= job.pos)
        return 0;

    // Curve, band and colour in one pass over both channels. The curve position and the
    // colour's coefficient move by a fixed step per sample, so the pass may stop anywhere.
    const bool banded = job.bands[0].isActive();
    const bool coloured = recipe.color > 0.01f;
    ShapePass pass {};
    pass.table = recipe.curve.data();
    pass.bands = job.bands;
    pass.s1 = job.s1;
    pass.s2 = job.s2;
    pass.from = job.pos;
    pass.to = std::min (full, to);
    pass.curveStep = (float) (tableSize - 1) / (float) std::max (full - 1, 1);
    pass.gain = recipe.gain;
    pass.sweepStart = job.sweep.start;
    pass.sweepStep = job.sweep.step;

    for (int ch = 0; ch < numChannels; ++ch)
        pass.io[ch] = voice.samples[(size_t) ch].data();

    // The freeze's level goes onto each stretch just before it is shaped.
    if (recipe.mode != 0)
        spectral.applyLevel (job.frames, voice.samples, pass.from, pass.to);

    if (numChannels == 2)
        runShapePass<2> (pass, banded, coloured);
    else
        runShapePass<1> (pass, banded, coloured);

    const int count = pass.to - pass.from;
    const int work = count * shapeUnits (banded, coloured) * numChannels;
    job.pos = pass.to;

    // Only the part that plays counts. A non-finite sample (only possible from non-finite
    // settings or overflow) ends the swell just before it, wherever the step boundaries
    // fall; one that is non-finite from its first played sample never plays.
    const int checkFrom = std::max (pass.from, voice.offset);
    int firstBad = pass.to;

    for (int ch = 0; ch < numChannels; ++ch)
        if (checkFrom < pass.to)
            firstBad = std::min (firstBad, checkFrom + firstNonFinite (voice.samples[(size_t) ch].data() + checkFrom,
                                                                       pass.to - checkFrom));

    if (firstBad < pass.to)
    {
        job.stage = RenderJob::done;
        voice.length = std::min (voice.length, firstBad - voice.offset);

        if (voice.length <= voice.position)
        {
            voice.active = false;
            drop (voice);
        }

        return work;
    }

    if (job.pos >= full)
        job.stage = RenderJob::done;

    return work;
}

void ReverseSwell::renderCaptured (const LatencyDelayLine& history, const juce::AudioBuffer<float>& block,
                                   int pacingLength) noexcept
{
    const auto blockEnd = history.getSamplesWritten() + block.getNumSamples();
    const int blockLength = std::max (1, block.getNumSamples());
    const int pace = std::max (blockLength, pacingLength);

    for (int v = 0; v < numVoices; ++v)
    {
        auto& voice = voices[(size_t) v];

        if (voice.waiting && jobs[(size_t) v].stage == RenderJob::capturing
             && voice.recipe.captureStart + voice.recipe.captureLength <= blockEnd)
        {
            if (capture (v, history, block))
                startRender (v);
            else
                drop (voice);
        }
    }

    // Earliest start first. The work this block must do keeps every render on course to be
    // ready two blocks before its start: the pending work up to each voice, spread evenly
    // over the samples until then. A voice that starts sooner is made ready now, with every
    // voice due before it. Ready means its reverb or freeze done and its cut start shaped;
    // the rest of the shaping gets what this block's share leaves, and mixVoices shapes
    // whatever is about to play and is still not.
    int order[numVoices];
    int count = 0;

    for (int v = 0; v < numVoices; ++v)
    {
        const auto& voice = voices[(size_t) v];
        const auto stage = jobs[(size_t) v].stage;

        if (stage == RenderJob::capturing || stage == RenderJob::done)
            continue;

        int k = count++;
        for (; k > 0 && voices[(size_t) order[k - 1]].startDelay > voice.startDelay; --k)
            order[k] = order[k - 1];
        order[k] = v;
    }

    double perSample = 0.0;
    double pending = 0.0;
    int mustFinish = -1;

    for (int k = 0; k < count; ++k)
    {
        pending += workBeforeStart (order[k]);
        const double span = (double) voices[(size_t) order[k]].startDelay + 1.0 - 2.0 * pace;

        if (span < (double) pace)
            mustFinish = k;
        else
            perSample = std::max (perSample, pending / span);
    }

    // A little more than the even share, so that a render never trails off in tiny pieces.
    constexpr double floorUnits = 2048.0;
    double budget = (perSample + floorUnits / pace) * blockLength;

    for (int k = 0; k < count; ++k)
    {
        const int v = order[k];

        while (! readyToStart (v) && (k <= mustFinish || budget > 0.0))
            budget -= step (v);

        if (budget <= 0.0 && k >= mustFinish)
            return;
    }

    // Every voice is ready: what is left goes to the shaping, the soonest played first.
    for (int k = 0; k < count && budget > 0.0; ++k)
    {
        const int v = order[k];
        const auto& job = jobs[(size_t) v];
        const int perSampleUnits = shapeUnits (job.bands[0].isActive(), voices[(size_t) v].recipe.color > 0.01f) * numChannels;

        if (job.stage == RenderJob::shape)
            budget -= shapeUpTo (v, job.pos + (int) std::min (std::ceil (budget / perSampleUnits), (double) stepSamples));
    }
}

void ReverseSwell::renderAllCaptured() noexcept
{
    for (int v = 0; v < numVoices; ++v)
        if (jobs[(size_t) v].stage != RenderJob::capturing)
            while (jobs[(size_t) v].stage != RenderJob::done)
                step (v);
}

void ReverseSwell::mixVoices (juce::AudioBuffer<float>& output) noexcept
{
    const int blockLength = output.getNumSamples();

    if (! enabled || mix < minimumMix)
    {
        // Playing swells stop; pending ones keep counting down but do not start.
        for (auto& voice : voices)
        {
            if (voice.active)
            {
                voice.active = false;
                voice.startDelay = SwellVoice::idleDelay;
                jobs[(size_t) (&voice - voices.data())].stage = RenderJob::done;
            }
            else if (voice.startDelay != SwellVoice::idleDelay)
            {
                voice.startDelay = std::max (0, voice.startDelay - blockLength);
            }
        }

        return;
    }

    const int channels = std::min (numChannels, output.getNumChannels());

    // Summed in the order of their starts (then of their hits), which no block edge and no
    // voice index changes, so that overlapping swells add up to the same bits at any block size.
    int order[numVoices];
    int count = 0;

    for (int v = 0; v < numVoices; ++v)
    {
        if (voices[(size_t) v].isFree())
            continue;

        const auto key = [this] (int i) { return std::make_pair (voices[(size_t) i].startAt, voices[(size_t) i].serial); };
        int k = count++;
        for (; k > 0 && key (order[k - 1]) > key (v); --k)
            order[k] = order[k - 1];
        order[k] = v;
    }

    for (int k = 0; k < count; ++k)
    {
        const int v = order[k];
        auto& voice = voices[(size_t) v];

        // The frame renders every swell's reverb or freeze before its start; one that is due
        // without it has nothing to play.
        if (voice.waiting)
        {
            if (voice.startDelay < blockLength)
                drop (voice);
            else
            {
                voice.startDelay -= blockLength;
            }

            continue;
        }

        const int offset = EventPool::startInBlock (voice, blockLength);

        if (offset < 0)
            continue;

        // What this block plays is shaped first; a non-finite sample may end the swell here.
        shapeUpTo (v, voice.offset + std::min (voice.length, voice.position + blockLength - offset));

        if (! voice.active)
            continue;

        for (int ch = 0; ch < channels; ++ch)
        {
            float* out = output.getWritePointer (ch);
            const float* in = voice.played (ch);

            for (int m = offset, p = voice.position; m < blockLength && p < voice.length; ++m, ++p)
                out[m] += in[p] * mix;
        }

        voice.position += std::max (0, std::min (voice.length - voice.position, blockLength - offset));

        if (voice.position >= voice.length)
        {
            voice.active = false;
            voice.startDelay = SwellVoice::idleDelay;
        }
    }
}
