#include "SwellReverb.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <xmmintrin.h>
 #define ORBO_SWELL_REVERB_SSE 1
#else
 #define ORBO_SWELL_REVERB_SSE 0
#endif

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

namespace
{
    // One channel's four combs over one chunk. Each comb's recursion is processSample's
    // arithmetic in the same order, so the result is the same bit for bit; with SSE the four
    // combs run in the lanes of one vector, four samples at a time.
    struct CombRow
    {
        float* buf[SwellReverb::numCombs];
        float store[SwellReverb::numCombs];
        float damp[SwellReverb::numCombs];
        float undamp[SwellReverb::numCombs];
        float feedback[SwellReverb::numCombs];
    };

    inline void combsAt (CombRow& row, const float* x, float* sums, int s) noexcept
    {
        const float in = x != nullptr ? x[s] : 0.0f;
        float sum = 0.0f;

        for (int c = 0; c < SwellReverb::numCombs; ++c)
        {
            const float y = row.buf[c][s];
            row.store[c] = row.store[c] * row.damp[c] + row.undamp[c] * y;
            row.buf[c][s] = row.store[c] * row.feedback[c] + in;
            sum = sum + y;
        }

        sums[s] = sum * 0.25f;
    }

   #if ORBO_SWELL_REVERB_SSE
    struct CombLanes
    {
        CombLanes() = default;

        explicit CombLanes (const CombRow& row) noexcept
            : store (_mm_loadu_ps (row.store)), damp (_mm_loadu_ps (row.damp)),
              undamp (_mm_loadu_ps (row.undamp)), feedback (_mm_loadu_ps (row.feedback)) {}

        __m128 store {}, damp {}, undamp {}, feedback {};
    };

    // Samples s..s+3 of one row: the loads hold four samples of one comb each, the transpose
    // turns them into one sample of all four combs, and back for the stores.
    inline void combsAt4 (CombRow& row, CombLanes& lanes, const float* x, float* sums, int s) noexcept
    {
        __m128 a = _mm_loadu_ps (row.buf[0] + s);
        __m128 b = _mm_loadu_ps (row.buf[1] + s);
        __m128 c = _mm_loadu_ps (row.buf[2] + s);
        __m128 d = _mm_loadu_ps (row.buf[3] + s);

        const __m128 sum = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_setzero_ps(), a), b), c), d);
        _mm_storeu_ps (sums + s, _mm_mul_ps (sum, _mm_set1_ps (0.25f)));

        _MM_TRANSPOSE4_PS (a, b, c, d);
        __m128 y[4] = { a, b, c, d };

        for (int r = 0; r < 4; ++r)
        {
            const __m128 in = _mm_set1_ps (x != nullptr ? x[s + r] : 0.0f);
            lanes.store = _mm_add_ps (_mm_mul_ps (lanes.store, lanes.damp), _mm_mul_ps (lanes.undamp, y[r]));
            y[r] = _mm_add_ps (_mm_mul_ps (lanes.store, lanes.feedback), in);
        }

        _MM_TRANSPOSE4_PS (y[0], y[1], y[2], y[3]);

        for (int comb = 0; comb < 4; ++comb)
            _mm_storeu_ps (row.buf[comb] + s, y[comb]);
    }
   #endif
}

template <int Channels>
void SwellReverb::processChunk (float* const* channels, int offset, int length, bool silent) noexcept
{
    // No delay line wraps inside the chunk, so each element reads and writes one contiguous
    // run and never reads back what the chunk wrote.
    constexpr auto rows = (std::size_t) Channels;
    float sums[rows][chunkSize];
    CombRow comb[rows];
    const float* x[rows] {};

    for (int ch = 0; ch < Channels; ++ch)
    {
        x[ch] = silent ? nullptr : channels[ch] + offset;

        for (int c = 0; c < numCombs; ++c)
        {
            auto& source = combs[ch][c];
            comb[ch].buf[c] = source.buffer.data() + source.index;
            comb[ch].store[c] = source.filterStore;
            comb[ch].damp[c] = source.damping;
            comb[ch].undamp[c] = 1.0f - source.damping;
            comb[ch].feedback[c] = source.feedback;
        }
    }

    int s = 0;

   #if ORBO_SWELL_REVERB_SSE
    {
        CombLanes lanes[rows] = { CombLanes (comb[0]) };
        if constexpr (Channels > 1)
            lanes[1] = CombLanes (comb[1]);

        for (; s + 4 <= length; s += 4)
            for (int ch = 0; ch < Channels; ++ch)
                combsAt4 (comb[ch], lanes[ch], x[ch], sums[ch], s);

        for (int ch = 0; ch < Channels; ++ch)
            _mm_storeu_ps (comb[ch].store, lanes[ch].store);
    }
   #endif

    for (; s < length; ++s)
        for (int ch = 0; ch < Channels; ++ch)
            combsAt (comb[ch], x[ch], sums[ch], s);

    for (int ch = 0; ch < Channels; ++ch)
    {
        for (int c = 0; c < numCombs; ++c)
        {
            auto& target = combs[ch][c];
            target.filterStore = comb[ch].store[c];
            target.index += length;
            if (target.index >= (int) target.buffer.size())
                target.index = 0;
        }

        float* const v = sums[ch];

        for (auto& allpass : allpasses[ch])
        {
            float* const b = allpass.buffer.data() + allpass.index;

            for (int i = 0; i < length; ++i)
            {
                const float held = b[i];
                const float out = held - v[i];
                b[i] = held * 0.5f + v[i];
                v[i] = out;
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
    process (channels, numSamples, numSamples);
}

void SwellReverb::process (float* const* channels, int numSamples, int inputSamples) noexcept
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
        const bool silent = offset >= inputSamples;
        int length = std::min (numSamples - offset, chunkSize);

        if (! silent)
            length = std::min (length, inputSamples - offset);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            for (auto& comb : combs[ch])
                length = std::min (length, (int) comb.buffer.size() - comb.index);
            for (auto& allpass : allpasses[ch])
                length = std::min (length, (int) allpass.buffer.size() - allpass.index);
        }

        if (numChannels == 2)
            processChunk<2> (channels, offset, length, silent);
        else
            processChunk<1> (channels, offset, length, silent);

        offset += length;
    }
}
