#include "ReverseSwell.h"

#include "EventPool.h"

#include "BandFilter.h"

#include <algorithm>
#include <cmath>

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

    // An install and the template choice meet here, once per block. With generations, an
    // install can arrive before the block that first sees its generation: it waits for it.
    int fetchedTag = 0;
    if (curveMailbox.fetch (installedTable, fetchedTag))
    {
        installedTag = fetchedTag;
        installPending = true;
    }

    const int tag = followsGeneration ? templateGeneration : choice;
    bool installed = false;

    if (installPending)
    {
        if (installedTag == tag)
        {
            curveTable = installedTable;
            loadedCurvePreset = tag;
            installed = true;
            installPending = false;
        }
        else if (! (followsGeneration && installedTag > tag))
        {
            // Made for a choice that is no longer current: the template plays, afresh.
            installPending = false;
            loadedCurvePreset = tag - 1;
        }
    }

    if (! installed && tag != loadedCurvePreset)
    {
        loadedCurvePreset = tag;
        loadCurvePreset (choice);
    }

    lengthMs = clampValue (rsLength, 100.0f, 1400.0f);

    reverbAmount = clampValue (rsReverb, 0.0f, 1.0f);
    reverb.setRoomSize (0.6f + 0.35f * reverbAmount);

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
    templateGeneration = generation;
    followsGeneration = true;
}

void ReverseSwell::installCurveTable (const float* table1024, int tag)
{
    if (table1024 != nullptr)
        curveMailbox.post (table1024, tag);
}

int ReverseSwell::capture (int onsetPos, int n, int blockLength, const LatencyDelayLine& history,
                           const juce::AudioBuffer<float>& block) noexcept
{
    // The window holds the hit itself, so a swell is made of the sound it leads into: the n
    // samples ending at min(peak + n, block length), reaching back into the history (age 1
    // is the sample just before this block) where the block does not hold them all. A channel
    // that the block or the history lacks reads 0, and so does a non-finite sample, which
    // would otherwise poison the whole swell.
    const auto hit = (juce::int64) std::min (onsetPos, blockLength);
    const auto end = std::min (hit + n, (juce::int64) blockLength);
    const auto first = end - n;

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

    const auto hitIndex = hit - first;
    return hitIndex >= 0 && hitIndex < n ? (int) hitIndex : 0;
}

void ReverseSwell::renderReverb (int n, int len) noexcept
{
    // Newest sample first, then the tail rings out in silence; shaping reads it backwards.
    reverb.clear();

    for (int s = 0; s < len; ++s)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float input = s < n ? captureBuffers[(size_t) ch][(size_t) (n - 1 - s)] : 0.0f;
            workBuffers[(size_t) ch][(size_t) s] = reverb.processSample (ch, input);
        }
}

void ReverseSwell::shapeInto (SwellVoice& voice, int len, float gain) noexcept
{
    const float span = (float) std::max (len - 1, 1);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* work = workBuffers[(size_t) ch].data();
        float* out = voice.samples[(size_t) ch].data();

        for (int s = 0; s < len; ++s)
        {
            const float t = (float) s / span * (float) (tableSize - 1);
            const int k = std::min ((int) t, tableSize - 1);
            const float f = t - (float) k;
            const float c = (1.0f - f) * curveTable[(size_t) k] + f * curveTable[(size_t) std::min (k + 1, tableSize - 1)];
            const float src = mode == 0 ? work[len - 1 - s] : work[s];
            out[s] = c * src * gain;
        }

        BandFilter band (sampleRate);
        band.setBand (bandLoHz, bandHiHz);

        if (band.isActive())
            for (int s = 0; s < len; ++s)
                out[s] = band.processSample (out[s]);

        if (color > 0.01f)
            applyColourSweep (out, len);
    }
}

void ReverseSwell::applyColourSweep (float* samples, int len) const noexcept
{
    // Two one-poles whose coefficient moves linearly from the colour's cutoff at the start of
    // the swell to fully open next to the hit.
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    const double fc0 = std::exp (std::log (200.0) * color + std::log (18000.0) * (1.0 - color));
    const double fc = fc0 < 20.0 ? 20.0 : std::min (fc0, 0.49 * sampleRate);
    const float c0 = (float) (1.0 - std::exp (-twoPi * fc / sampleRate));
    const float c1 = (float) (1.0 - std::exp (-twoPi * std::min (0.49 * sampleRate, 18000.0) / sampleRate));
    const float span = (float) std::max (len - 1, 1);

    float s1 = 0.0f, s2 = 0.0f;

    for (int s = 0; s < len; ++s)
    {
        const float x = samples[s];
        const float coef = (float) s / span * (c1 - c0) + c0;
        s1 = (x - s1) * coef + s1;
        s2 = (s1 - s2) * coef + s2;
        samples[s] = s2;
    }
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

    // Never longer than the time left until the hit is heard (the look-ahead, less how long
    // ago the peak was when it lay in an earlier block), or it could not end before the hit.
    const int untilHit = (int) std::max ((juce::int64) 1, (juce::int64) latency + std::min (onsetPos, 0));
    const int swellLength = std::min (full, untilHit);
    const int n = std::max (0, std::min (nearestInt (60.0 * sampleRate * 0.001), swellLength));

    auto& voice = voices[(size_t) EventPool::choose (voices)];
    voice.active = false;
    voice.position = 0;
    voice.length = std::min (voice.capacity, swellLength);
    const int len = voice.length;

    const float m = mutation > 0.0f ? 1.0f + (2.0f * random.nextFloat() - 1.0f) * mutation * 0.4f : 1.0f;
    const float gain = ((loudness - 1.0f) * dynamics + 1.0f) * strength * m;

    const int hitIndex = capture (onsetPos, n, blockLength, history, block);

    // The freeze matches the loudness of the capture from the peak on. Its spectrum comes
    // from the oldest 2048 samples from the peak on, unless the window ends so soon after the
    // peak (a short host block: only what was heard up to the detection is there) that those
    // would be few; then it comes from the window's newest 2048 samples, which hold the hit's
    // attack and, after silence, nothing else.
    if (mode == 0)
        renderReverb (n, len);
    else
        spectral.render (captureBuffers, n - hitIndex, intervals, intervalCount, random, len, workBuffers,
                         hitIndex, std::min (hitIndex, std::max (0, n - SpectralFreeze::fftSize)));

    shapeInto (voice, len, gain);

    // A non-finite swell (only possible from non-finite settings or overflow) is dropped.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* out = voice.samples[(size_t) ch].data();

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

    voice.startDelay = clampToInt (std::max ((juce::int64) 0, (juce::int64) latency + onsetPos - len));
    voice.position = 0;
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
