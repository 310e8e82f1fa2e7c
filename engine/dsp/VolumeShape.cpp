#include "VolumeShape.h"

#include "EventPool.h"

#include <algorithm>
#include <cmath>

namespace
{
    float clamp01 (float v) noexcept { return v < 0.0f ? 0.0f : std::min (1.0f, v); }
}

namespace
{
    // The start-up table of each template, in force until the processor gives its own.
    void formulaTable (int index, CurveTableMailbox::Table& table) noexcept
    {
        constexpr float twoPi = 6.2831855f;
        constexpr float pi = 3.1415927f;

        for (int i = 0; i < (int) table.size(); ++i)
        {
            const float a = (float) i / 1023.0f;
            float v = 1.0f;

            switch (index)
            {
                case 0:  v = 0.5f + 0.5f * std::cos (twoPi * a); break;
                case 1:  v = 1.5f - 0.5f * std::cos (twoPi * a); break;
                case 2:  v = std::min (2.0f * a, 1.0f); break;
                case 3:  v = std::max (1.0f - 2.0f * (a - 0.5f), 0.0f); break;
                case 4:  v = 1.0f + 0.5f * std::sin (pi * a); break;
                case 5:  v = 1.0f - a; break;
                case 6:  v = a; break;
                default: break;
            }

            table[(size_t) i] = v;
        }
    }
}

VolumeShape::VolumeShape()
{
    for (int t = 0; t < numTemplates; ++t)
        formulaTable (t, templateTables[(size_t) t]);

    loadCurvePreset (0);
}

void VolumeShape::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;

    for (auto& f : bandFilters)
    {
        f.setSampleRate (newSampleRate);
        f.reset();
    }

    resetSlots();
}

void VolumeShape::resetSlots() noexcept
{
    slots.fill (EnvelopeSlot {});
    busySlots = 0;

    for (auto& f : bandFilters)
        f.reset();
}

void VolumeShape::setParameters (const Settings& s) noexcept
{
    enabled = s.enable > 0.5f;

    const int choice = (int) (s.preset > 0.0f ? std::min (s.preset, (float) (numTemplates - 1)) : 0.0f);

    // An install and the template choice meet here, once per block.
    if (curveSlot.update (choice, curveTable))
        loadCurvePreset (choice);

    lengthMs = s.lengthMs < 50.0f ? 50.0f : std::min (2000.0f, s.lengthMs);
    intensity = clamp01 (s.intensity);
    mix = clamp01 (s.mix);

    for (auto& f : bandFilters)
        f.setBand (s.loHz, s.hiHz);

    bandActive = bandFilters[0].isActive();

    probability = clamp01 (s.probability);
    mutation = clamp01 (s.mutation);
    dynamics = clamp01 (s.dynamics);
}

void VolumeShape::loadCurvePreset (int index) noexcept
{
    if (index >= 0 && index < numTemplates)
        curveTable = templateTables[(size_t) index];
    else
        formulaTable (index, curveTable);
}

void VolumeShape::setTemplateTable (int index, const float* table1024) noexcept
{
    if (index >= 0 && index < numTemplates && table1024 != nullptr)
        std::copy (table1024, table1024 + tableSize, templateTables[(size_t) index].begin());
}

void VolumeShape::setTemplateGeneration (int generation) noexcept
{
    curveSlot.setTemplateGeneration (generation);
}

void VolumeShape::installCurveTable (const float* table1024, int tag)
{
    curveSlot.install (table1024, tag);
}

void VolumeShape::trigger (int onsetPos, int latency, float loudness, float brightness, float strength) noexcept
{
    if (! enabled)
        return;

    if (probability < 1.0f && random.nextFloat() >= probability)
        return;

    const float lengthFactor = ((1.4f - 0.8f * brightness) - 1.0f) * dynamics + 1.0f;
    const double samples = std::round ((double) lengthMs * sampleRate * 0.001 * (double) lengthFactor);
    const int len = std::max (1, (int) std::min (samples, 2147483647.0));

    const int chosen = EventPool::choose (slots);

    auto& slot = slots[(size_t) chosen];
    busySlots |= 1u << chosen;
    slot.active = false;
    slot.startDelay = std::max (0, onsetPos + latency);
    slot.position = 0;
    slot.length = len;

    float m = 1.0f;
    if (mutation > 0.0f)
        m = (2.0f * random.nextFloat() - 1.0f) * (mutation * 0.4f) + 1.0f;

    slot.depth = ((loudness - 1.0f) * dynamics + 1.0f) * strength * m;
}

void VolumeShape::renderGains (float* gain, int n) noexcept
{
    std::fill (gain, gain + n, 1.0f);
    std::fill (strongest.begin(), strongest.begin() + n, 1.0f);

    // In the order of their indices, as the product is rounded.
    for (uint32_t busy = busySlots; busy != 0; busy &= busy - 1)
    {
        const int index = __builtin_ctz (busy);
        auto& slot = slots[(size_t) index];
        int i = EventPool::startInBlock (slot, n);

        if (i < 0)
            continue;

        for (; i < n && slot.position < slot.length; ++i)
        {
            const float f = ((float) slot.position / (float) slot.length) * 1023.0f;
            const int k = (int) f;
            const float frac = f - (float) k;
            const float v = frac * curveTable[(size_t) std::min (k + 1, tableSize - 1)]
                          + (1.0f - frac) * curveTable[(size_t) k];
            const float e = (v - 1.0f) * slot.depth + 1.0f;
            const float factor = (e - 1.0f) * intensity + 1.0f;
            gain[i] *= factor;
            strongest[(size_t) i] = std::max (strongest[(size_t) i], std::abs (factor));
            ++slot.position;
        }

        if (slot.position >= slot.length)
        {
            slot.active = false;
            slot.startDelay = EnvelopeSlot::freeDelay;
            busySlots &= ~(1u << index);
        }
    }

    // Overlapping cuts deepen each other, but overlapping boosts must not compound: the
    // product never reaches beyond the strongest envelope sounding at that sample.
    for (int i = 0; i < n; ++i)
    {
        const float limit = strongest[(size_t) i];
        gain[i] = std::clamp (gain[i], -limit, limit);
    }
}

void VolumeShape::applyGains (juce::AudioBuffer<float>& block, int channel, int offset, const float* gain, int n) noexcept
{
    auto* data = block.getWritePointer (channel, offset);

    if (! bandActive)
    {
        for (int i = 0; i < n; ++i)
        {
            const float x = data[i];
            data[i] = x * gain[i] * mix + x * (1.0f - mix);
        }
        return;
    }

    auto& filter = bandFilters[(size_t) std::min (channel, 1)];

    for (int i = 0; i < n; ++i)
    {
        const float x = data[i];
        const float b = filter.processSample (x);

        // Once a non-finite sample has entered the filter, its band part is unknown until the
        // filter is cleared at the end of the block: pass the finite samples after it through
        // rather than turn them all into NaN.
        data[i] = std::isfinite (b) ? x + (gain[i] - 1.0f) * mix * b : x;
    }
}

void VolumeShape::clearNonFiniteFilters() noexcept
{
    // A non-finite input sample leaves the recursive states non-finite for good; start them
    // afresh so finite input gives finite output again from the next block.
    for (auto& f : bandFilters)
        if (! (std::isfinite (f.getHiState()) && std::isfinite (f.getLoState())))
            f.reset();
}

void VolumeShape::process (juce::AudioBuffer<float>& block) noexcept
{
    const int n = block.getNumSamples();

    if (! enabled || mix < 0.0001f)
    {
        for (size_t index = 0; index < slots.size(); ++index)
        {
            auto& slot = slots[index];

            if (slot.active)
            {
                slot.active = false;
                slot.startDelay = EnvelopeSlot::freeDelay;
                busySlots &= ~(1u << index);
            }
            else if (! slot.isFree())
            {
                slot.startDelay = std::max (0, slot.startDelay - n);
            }
        }
        return;
    }

    if (n < 1)
        return;

    const int numChannels = block.getNumChannels();
    float gain[maxChunk];

    // Long blocks are rendered in chunks of the stack buffer. Every channel but the first
    // shares filter 1, which must see a whole channel before the next one; with more than
    // two channels a long block therefore replays the envelopes once per channel.
    if (n > maxChunk && bandActive && numChannels > 2)
    {
        const auto slotsAtStart = slots;
        const auto busyAtStart = busySlots;

        for (int c = 0; c < numChannels; ++c)
        {
            slots = slotsAtStart;
            busySlots = busyAtStart;

            for (int offset = 0; offset < n; offset += maxChunk)
            {
                const int m = std::min (maxChunk, n - offset);
                renderGains (gain, m);
                applyGains (block, c, offset, gain, m);
            }
        }
    }
    else
    {
        for (int offset = 0; offset < n; offset += maxChunk)
        {
            const int m = std::min (maxChunk, n - offset);
            renderGains (gain, m);

            for (int c = 0; c < numChannels; ++c)
                applyGains (block, c, offset, gain, m);
        }
    }

    if (bandActive)
        clearNonFiniteFilters();
}
