#include "SwellReverb.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // Freeverb's first four combs and first two allpasses; the second row is spread by 23.
    constexpr int combTunings[SwellReverb::maxChannels][SwellReverb::numCombs] = {
        { 1116, 1188, 1277, 1356 },
        { 1139, 1211, 1300, 1379 }
    };

    constexpr int allpassTunings[SwellReverb::maxChannels][SwellReverb::numAllpasses] = {
        { 556, 441 },
        { 579, 464 }
    };

    // NaN counts as below the range.
    float clampUnit (float x) noexcept
    {
        if (! (x >= 0.0f))
            return 0.0f;
        return x > 1.0f ? 1.0f : x;
    }
}

int SwellReverb::preparedLength (int tuning, double rate) noexcept
{
    const double scaled = std::round ((double) tuning * (rate / 44100.0));

    if (! (scaled >= 1.0))
        return 1;

    // Far beyond any real rate; only keeps the conversion defined.
    constexpr double cap = 1 << 24;
    return (int) std::min (scaled, cap);
}

void SwellReverb::prepare (double rate, int channels)
{
    sampleRate = rate;
    numChannels = channels < 1 ? 1 : std::min (channels, maxChannels);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int i = 0; i < numCombs; ++i)
        {
            auto& comb = combs[ch][i];
            comb.buffer.resize ((size_t) preparedLength (combTunings[ch][i], rate), 0.0f);
            comb.index = 0;
            comb.filterStore = 0.0f;
        }

        for (int i = 0; i < numAllpasses; ++i)
        {
            auto& allpass = allpasses[ch][i];
            allpass.buffer.resize ((size_t) preparedLength (allpassTunings[ch][i], rate), 0.0f);
            allpass.index = 0;
        }
    }

    clear();
}

void SwellReverb::clear() noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (auto& comb : combs[ch])
        {
            std::fill (comb.buffer.begin(), comb.buffer.end(), 0.0f);
            comb.filterStore = 0.0f;
        }

        for (auto& allpass : allpasses[ch])
            std::fill (allpass.buffer.begin(), allpass.buffer.end(), 0.0f);
    }
}

void SwellReverb::setRoomSize (float x) noexcept
{
    const float feedback = clampUnit (x) * 0.25f + 0.7f;

    for (auto& row : combs)
        for (auto& comb : row)
            comb.feedback = feedback;
}

void SwellReverb::setDamping (float x) noexcept
{
    const float damping = clampUnit (x) * 0.55f + 0.05f;

    for (auto& row : combs)
        for (auto& comb : row)
            comb.damping = damping;
}

float SwellReverb::processSample (int ch, float x) noexcept
{
    if (ch < 0 || ch >= numChannels)
        return 0.0f;

    float sum = 0.0f;

    for (auto& comb : combs[ch])
    {
        // Only reachable if processing ran before prepare.
        if (comb.buffer.empty())
            return 0.0f;

        const float y = comb.buffer[(size_t) comb.index];
        comb.filterStore = comb.filterStore * comb.damping + (1.0f - comb.damping) * y;
        comb.buffer[(size_t) comb.index] = comb.filterStore * comb.feedback + x;

        if (++comb.index >= (int) comb.buffer.size())
            comb.index = 0;

        sum = sum + y;
    }

    sum = sum * 0.25f;

    for (auto& allpass : allpasses[ch])
    {
        if (allpass.buffer.empty())
            return 0.0f;

        const float b = allpass.buffer[(size_t) allpass.index];
        const float out = b - sum;
        allpass.buffer[(size_t) allpass.index] = b * 0.5f + sum;

        if (++allpass.index >= (int) allpass.buffer.size())
            allpass.index = 0;

        sum = out;
    }

    return sum;
}

template <int Channels>
void SwellReverb::processChunk (float* const* channels, int offset, int length) noexcept
{
    // No delay line wraps inside the chunk, so each element reads and writes one contiguous
    // run and never reads back what the chunk wrote. Every comb's recursion is processSample's
    // arithmetic in the same order; the channels' combs run side by side so that their
    // recursions overlap.
    constexpr auto rows = (std::size_t) Channels;
    float sums[rows][chunkSize];

    float* buf[rows][numCombs];
    float store[rows][numCombs];
    float damp[rows][numCombs];
    float undamp[rows][numCombs];
    float feedback[rows][numCombs];

    for (int ch = 0; ch < Channels; ++ch)
        for (int c = 0; c < numCombs; ++c)
        {
            auto& comb = combs[ch][c];
            buf[ch][c] = comb.buffer.data() + comb.index;
            store[ch][c] = comb.filterStore;
            damp[ch][c] = comb.damping;
            undamp[ch][c] = 1.0f - comb.damping;
            feedback[ch][c] = comb.feedback;
        }

    for (int s = 0; s < length; ++s)
    {
        for (int ch = 0; ch < Channels; ++ch)
        {
            const float x = channels[ch][offset + s];
            float sum = 0.0f;

            for (int c = 0; c < numCombs; ++c)
            {
                const float y = buf[ch][c][s];
                store[ch][c] = store[ch][c] * damp[ch][c] + undamp[ch][c] * y;
                buf[ch][c][s] = store[ch][c] * feedback[ch][c] + x;
                sum = sum + y;
            }

            sums[ch][s] = sum * 0.25f;
        }
    }

    for (int ch = 0; ch < Channels; ++ch)
    {
        for (int c = 0; c < numCombs; ++c)
        {
            auto& comb = combs[ch][c];
            comb.filterStore = store[ch][c];
            comb.index += length;
            if (comb.index >= (int) comb.buffer.size())
                comb.index = 0;
        }

        float* const v = sums[ch];

        for (auto& allpass : allpasses[ch])
        {
            float* const b = allpass.buffer.data() + allpass.index;

            for (int s = 0; s < length; ++s)
            {
                const float held = b[s];
                const float out = held - v[s];
                b[s] = held * 0.5f + v[s];
                v[s] = out;
            }

            allpass.index += length;
            if (allpass.index >= (int) allpass.buffer.size())
                allpass.index = 0;
        }

        std::copy (v, v + length, channels[ch] + offset);
    }
}

void SwellReverb::process (float* const* channels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        bool prepared = true;
        for (auto& comb : combs[ch])
            prepared = prepared && ! comb.buffer.empty();
        for (auto& allpass : allpasses[ch])
            prepared = prepared && ! allpass.buffer.empty();

        // Only reachable if processing ran before prepare.
        if (! prepared)
        {
            for (int c = 0; c < numChannels; ++c)
                std::fill (channels[c], channels[c] + std::max (numSamples, 0), 0.0f);
            return;
        }
    }

    for (int offset = 0; offset < numSamples;)
    {
        int length = std::min (numSamples - offset, chunkSize);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            for (auto& comb : combs[ch])
                length = std::min (length, (int) comb.buffer.size() - comb.index);
            for (auto& allpass : allpasses[ch])
                length = std::min (length, (int) allpass.buffer.size() - allpass.index);
        }

        if (numChannels == 2)
            processChunk<2> (channels, offset, length);
        else
            processChunk<1> (channels, offset, length);

        offset += length;
    }
}
