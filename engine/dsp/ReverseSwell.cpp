#include "ReverseSwell.h"

#include "EventPool.h"

#include "BandFilter.h"

#include <algorithm>
#include <cmath>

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

void ReverseSwell::prepare (double newSampleRate, int channels)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, maxChannels, channels);

    reverb.prepare (sampleRate, numChannels);
    reverb.setRoomSize (0.85f);
    reverb.setDamping (0.3f);
    spectral.prepare (sampleRate, numChannels);

    const int capacity = std::max (0, nearestInt (2.0 * sampleRate));

    for (auto& voice : voices)
    {
        for (auto& channel : voice.samples)
            channel.assign ((size_t) capacity, 0.0f);
        voice.capacity = capacity;
    }

    for (auto& buffer : captureBuffers)
        buffer.assign ((size_t) capacity, 0.0f);

    for (auto& buffer : workBuffers)
        buffer.assign ((size_t) capacity, 0.0f);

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
        voice.waiting = false;
    }
}

void ReverseSwell::setParameters (float rsEnable, float rsPreset, float rsLength, float rsReverb, float rsMix,
                                  float rsLoHz, float rsHiHz, float rsMode, float rsColor, float rsHarmony,
                                  float newProbability, float newMutation, float newDynamics,
                                  const std::array<bool, 128>& heldNotes) noexcept
{
    probability = newProbability;
    mutation = newMutation;
    dynamics = newDynamics;

    enabled = rsEnable > 0.5f;

    const int choice = choiceIndex (rsPreset, 0, numTemplates - 1);

    // An install and the template choice meet here, once per block.
    if (curveSlot.update (choice, curveTable))
        loadCurvePreset (choice);

    lengthMs = clampValue (rsLength, 100.0f, 1400.0f);

    reverbAmount = clampValue (rsReverb, 0.0f, 1.0f);

    mix = clampValue (rsMix, 0.0f, 1.0f);

    bandLoHz = rsLoHz;
    bandHiHz = rsHiHz;

    mode = rsMode > 0.5f ? 1 : 0;
    color = clampValue (rsColor, 0.0f, 1.0f);

    intervalCount = SpectralFreeze::updateHarmony (rsHarmony, heldNotes, intervals);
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

void ReverseSwell::capture (juce::int64 first, int n, const LatencyDelayLine& history,
                           const juce::AudioBuffer<float>& block) noexcept
{
    // Before the block the samples come from the history (age 1 is the sample just before
    // the block). A channel that the block or the history lacks reads 0, and so does a
    // non-finite sample, which would otherwise poison the whole swell.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* dest = captureBuffers[(size_t) ch].data();
        const float* input = ch < block.getNumChannels() ? block.getReadPointer (ch) : nullptr;
        const int inputLength = block.getNumSamples();

        for (int j = 0; j < n; ++j)
        {
            const auto q = first + j;
            float x = 0.0f;

            if (q < 0)
                x = history.readHistory (ch, clampToInt (-q));
            else if (input != nullptr && q < inputLength)
                x = input[q];

            dest[j] = std::isfinite (x) ? x : 0.0f;
        }
    }
}

void ReverseSwell::renderReverb (int n, int len) noexcept
{
    // Newest sample first, then the tail rings out in silence; shaping reads it backwards.
    reverb.clear();

    float* work[maxChannels] {};
    const int fed = std::min (n, len);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* capture = captureBuffers[(size_t) ch].data();
        work[ch] = workBuffers[(size_t) ch].data();

        for (int s = 0; s < fed; ++s)
            work[ch][s] = capture[n - 1 - s];
    }

    reverb.process (work, len, fed);
}

namespace
{
    // What one shaping pass reads and keeps; the loop below is stamped out for each channel
    // count and each combination of direction, band and colour, so it carries no branches.
    struct ShapePass
    {
        const float* work[2];
        float* out[2];
        const float* table;
        BandFilter* bands;
        int len;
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

    template <int Channels, bool Reversed, bool Banded, bool Coloured>
    void runShapePass (const ShapePass& p) noexcept
    {
        float s1[2] {}, s2[2] {};
        float curve[shapeChunk];

        for (int from = 0; from < p.len; from += shapeChunk)
        {
            const int n = std::min (shapeChunk, p.len - from);
            curveValues (p, from, n, curve);

            for (int i = 0; i < n; ++i)
            {
                const int s = from + i;
                const float c = curve[i];
                const int source = Reversed ? p.len - 1 - s : s;

                for (int ch = 0; ch < Channels; ++ch)
                {
                    float v = c * p.work[ch][source] * p.gain;

                    if constexpr (Banded)
                        v = p.bands[ch].processSample (v);

                    if constexpr (Coloured)
                    {
                        const float coef = (float) s * p.sweepStep + p.sweepStart;
                        s1[ch] = (v - s1[ch]) * coef + s1[ch];
                        s2[ch] = (s1[ch] - s2[ch]) * coef + s2[ch];
                        v = s2[ch];
                    }

                    p.out[ch][s] = v;
                }
            }
        }
    }

    template <int Channels, bool Reversed>
    void runShapePass (const ShapePass& p, bool banded, bool coloured) noexcept
    {
        if (banded)
            coloured ? runShapePass<Channels, Reversed, true, true> (p) : runShapePass<Channels, Reversed, true, false> (p);
        else
            coloured ? runShapePass<Channels, Reversed, false, true> (p) : runShapePass<Channels, Reversed, false, false> (p);
    }
}

void ReverseSwell::shapeInto (SwellVoice& voice, int len, const SwellRecipe& recipe) noexcept
{
    // Curve, band and colour in one pass over both channels. The curve position and the
    // colour's coefficient move by a fixed step per sample.
    BandFilter bands[maxChannels];
    for (auto& band : bands)
    {
        band.setSampleRate (sampleRate);
        band.setBand (recipe.bandLoHz, recipe.bandHiHz);
    }

    const auto sweep = colourSweep (len, recipe.color);
    ShapePass pass {};
    pass.table = recipe.curve.data();
    pass.bands = bands;
    pass.len = len;
    pass.curveStep = (float) (tableSize - 1) / (float) std::max (len - 1, 1);
    pass.gain = recipe.gain;
    pass.sweepStart = sweep.start;
    pass.sweepStep = sweep.step;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        pass.work[ch] = workBuffers[(size_t) ch].data();
        pass.out[ch] = voice.samples[(size_t) ch].data();
    }

    const bool banded = bands[0].isActive();
    const bool coloured = recipe.color > 0.01f;
    const bool reversed = recipe.mode == 0;

    if (numChannels == 2)
        reversed ? runShapePass<2, true> (pass, banded, coloured) : runShapePass<2, false> (pass, banded, coloured);
    else
        reversed ? runShapePass<1, true> (pass, banded, coloured) : runShapePass<1, false> (pass, banded, coloured);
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
    const auto room = std::min ((juce::int64) latency - std::max (n - 1, 0),
                                (juce::int64) latency + std::min (onsetPos, 0));
    const int played = (int) juce::jlimit ((juce::int64) 1, (juce::int64) swellLength, room);

    auto& voice = voices[(size_t) EventPool::choose (voices)];
    voice.active = false;
    voice.position = 0;
    voice.length = std::min (voice.capacity, played);

    // Every draw for this hit is made here, in the order of the onsets, so that the host's
    // block size, which decides when the swell is rendered, never changes what it draws.
    const float m = mutation > 0.0f ? 1.0f + (2.0f * random.nextFloat() - 1.0f) * mutation * 0.4f : 1.0f;

    auto& recipe = voice.recipe;
    recipe.phaseSeed = mode == 1 ? random.nextInt64() : 0;
    recipe.captureStart = history.getSamplesWritten() + onsetPos;
    recipe.captureLength = n;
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

    voice.waiting = true;
    voice.startDelay = clampToInt (std::max ((juce::int64) 0, (juce::int64) latency + onsetPos - voice.length));

    if ((juce::int64) onsetPos + n <= (juce::int64) blockLength)
        render (voice, history, block);
}

void ReverseSwell::renderCaptured (const LatencyDelayLine& history, const juce::AudioBuffer<float>& block) noexcept
{
    const auto blockEnd = history.getSamplesWritten() + block.getNumSamples();

    for (auto& voice : voices)
        if (voice.waiting && voice.recipe.captureStart + voice.recipe.captureLength <= blockEnd)
            render (voice, history, block);
}

void ReverseSwell::render (SwellVoice& voice, const LatencyDelayLine& history,
                           const juce::AudioBuffer<float>& block) noexcept
{
    auto& recipe = voice.recipe;
    voice.waiting = false;

    const auto first = recipe.captureStart - history.getSamplesWritten();
    const int n = recipe.captureLength;
    const int full = recipe.renderLength;
    const int len = voice.length;

    // Input that has already left the history (a long bypass while the voice waited) is gone.
    if (history.getHistoryLength() > 0 && -first > (juce::int64) history.getHistoryLength())
    {
        voice.startDelay = SwellVoice::idleDelay;
        voice.length = 0;
        return;
    }

    capture (first, n, history, block);

    // The swell is made with the settings of its trigger, whenever it renders. The freeze
    // takes its spectrum and loudness from the capture, which starts at the peak.
    if (recipe.mode == 0)
    {
        reverb.setRoomSize (recipe.roomSize);
        renderReverb (n, full);
    }
    else
    {
        juce::Random phases (recipe.phaseSeed);
        spectral.render (captureBuffers, n, recipe.intervals, recipe.intervalCount, phases, full, workBuffers);
    }

    shapeInto (voice, full, recipe);

    // Cut for time from its quiet start: the end, next to the hit, always plays.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* out = voice.samples[(size_t) ch].data();

        if (full > len)
            std::copy (out + (full - len), out + full, out);

        // A non-finite swell (only possible from non-finite settings or overflow) is dropped.
        for (int s = 0; s < len; ++s)
        {
            if (! std::isfinite (out[s]))
            {
                voice.startDelay = SwellVoice::idleDelay;
                voice.length = 0;
                return;
            }
        }
    }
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
            }
            else if (voice.startDelay != SwellVoice::idleDelay)
            {
                voice.startDelay = std::max (0, voice.startDelay - blockLength);
            }
        }

        return;
    }

    const int channels = std::min (numChannels, output.getNumChannels());

    for (auto& voice : voices)
    {
        // The frame renders every swell before its start; one that is due without its
        // material has nothing to play.
        if (voice.waiting)
        {
            if (voice.startDelay < blockLength)
            {
                voice.waiting = false;
                voice.startDelay = SwellVoice::idleDelay;
            }
            else
            {
                voice.startDelay -= blockLength;
            }

            continue;
        }

        const int offset = EventPool::startInBlock (voice, blockLength);

        if (offset < 0)
            continue;

        for (int ch = 0; ch < channels; ++ch)
        {
            float* out = output.getWritePointer (ch);
            const float* in = voice.samples[(size_t) ch].data();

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
