/*
 * Runs a small reverb per channel: four damped feedback combs in parallel, averaged, then two
 * allpasses in series, with delay lengths scaled from 44.1 kHz tunings. prepare sizes and zeroes
 * the delay lines, and setRoomSize and setDamping map 0..1 settings onto every comb. processSample
 * steps one channel by one sample. process cuts a block into chunks that stop at every delay
 * line's end; processChunk runs the combs for each chunk with AVX, SSE or scalar code, then the
 * allpasses, and writes the wet signal over the input. The vector paths keep processSample's order
 * of operations, so their results match it.
 */
#include "SwellReverb.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <xmmintrin.h>
 // The x64 case covers compilers that target SSE2 there without defining __SSE2__.
 #define ORBO_SWELL_REVERB_SSE 1
#else
 #define ORBO_SWELL_REVERB_SSE 0
#endif

// AVX where the compiler can target it per function and the machine has it, found at run time.
#if ORBO_SWELL_REVERB_SSE && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #include <immintrin.h>
 #define ORBO_SWELL_REVERB_AVX 1
#else
 #define ORBO_SWELL_REVERB_AVX 0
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

// Example: tuning 1116 at 48 kHz is 1116 * 1.0884 = 1214.69, which rounds to 1215 samples.
int SwellReverb::preparedLength (int tuning, double rate) noexcept
{
    const double scaled = std::round ((double) tuning * (rate / 44100.0));

    // A zero, negative or NaN rate fails this test and gives a one-sample line, so no buffer is
    // empty and the index wrap stays defined.
    if (! (scaled >= 1.0))
        return 1;

    // Far beyond any real rate; only keeps the conversion defined.
    constexpr double cap = 1 << 24;
    return (int) std::min (scaled, cap);
}

void SwellReverb::prepare (double rate, int channels)
{
    sampleRate = rate;
    // The count is clamped to 1..maxChannels, so 0 gives 1 and 6 gives 2; the rows above it are
    // left as they are.
    numChannels = channels < 1 ? 1 : std::min (channels, maxChannels);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int i = 0; i < numCombs; ++i)
        {
            auto& comb = combs[ch][i];
            // The index is reset because the new length may be shorter than the old index.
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

    // resize zero-fills only the elements it adds, so clear is needed to silence the samples it
    // kept.
    clear();
}

void SwellReverb::clear() noexcept
{
    // Indexes are left where they stand; with every slot zero, their position does not change the
    // output.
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
    // Feedback runs from 0.7 to 0.95; for example, 0.5 gives 0.825. Both rows are set, prepared or
    // not.
    const float feedback = clampUnit (x) * 0.25f + 0.7f;

    for (auto& row : combs)
        for (auto& comb : row)
            comb.feedback = feedback;
}

void SwellReverb::setDamping (float x) noexcept
{
    // Damping runs from 0.05 to 0.6; for example, 0.5 gives 0.325.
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

        // This slot was written one buffer length ago, so the comb's delay is the buffer's size.
        const float y = comb.buffer[(size_t) comb.index];
        // A one-pole lowpass in the feedback path: higher damping keeps more of the previous store
        // and darkens the tail.
        comb.filterStore = comb.filterStore * comb.damping + (1.0f - comb.damping) * y;
        comb.buffer[(size_t) comb.index] = comb.filterStore * comb.feedback + x;

        if (++comb.index >= (int) comb.buffer.size())
            comb.index = 0;

        sum = sum + y;
    }

    // The average of the four combs feeds the allpasses.
    sum = sum * 0.25f;

    for (auto& allpass : allpasses[ch])
    {
        if (allpass.buffer.empty())
            return 0.0f;

        const float b = allpass.buffer[(size_t) allpass.index];
        // Each allpass has a fixed gain of 0.5: it outputs the delayed value minus the input and
        // stores half the delayed value plus the input.
        const float out = b - sum;
        allpass.buffer[(size_t) allpass.index] = b * 0.5f + sum;

        if (++allpass.index >= (int) allpass.buffer.size())
            allpass.index = 0;

        // In series: each allpass's output is the next one's input.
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
        // Each pointer already points at its comb's current index, so sample s of the chunk is
        // buf[c][s].
        float* buf[SwellReverb::numCombs];
        float store[SwellReverb::numCombs];
        float damp[SwellReverb::numCombs];
        // 1 - damping, precomputed once per chunk; it is the same float value that processSample
        // computes for every sample.
        float undamp[SwellReverb::numCombs];
        float feedback[SwellReverb::numCombs];
    };

    inline void combsAt (CombRow& row, const float* x, float* sums, int s) noexcept
    {
        // x is null for a silent stretch, which feeds zeros.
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
    // Holds the four combs' filter state in one lane each across the four-sample groups of a
    // chunk; the caller writes store back into the row afterwards.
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

        // Starting from zero and adding a, b, c, d in that order matches the scalar sum's
        // rounding. Every value is read before any is overwritten.
        const __m128 sum = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_setzero_ps(), a), b), c), d);
        _mm_storeu_ps (sums + s, _mm_mul_ps (sum, _mm_set1_ps (0.25f)));

        // After the transpose, a holds sample s of combs 0..3, b holds sample s+1, and so on.
        _MM_TRANSPOSE4_PS (a, b, c, d);
        __m128 y[4] = { a, b, c, d };

        // The four samples are taken in order because each comb's store depends on the sample
        // before.
        for (int r = 0; r < 4; ++r)
        {
            const __m128 in = _mm_set1_ps (x != nullptr ? x[s + r] : 0.0f);
            lanes.store = _mm_add_ps (_mm_mul_ps (lanes.store, lanes.damp), _mm_mul_ps (lanes.undamp, y[r]));
            y[r] = _mm_add_ps (_mm_mul_ps (lanes.store, lanes.feedback), in);
        }

        _MM_TRANSPOSE4_PS (y[0], y[1], y[2], y[3]);

        // The results go back to the slots just read, as processSample writes.
        for (int comb = 0; comb < 4; ++comb)
            _mm_storeu_ps (row.buf[comb] + s, y[comb]);
    }
   #endif

   #if ORBO_SWELL_REVERB_AVX
    bool detectAvx() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }

    // Found once, as the module loads: a function's own static would be initialised, behind
    // a guard, on the audio thread's first swell.
    const bool machineHasAvx = detectAvx();

    __attribute__ ((target ("avx")))
    inline __m256 both (const float* lo, const float* hi) noexcept
    {
        // The low half is loaded from lo and the high half from hi.
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (lo)), _mm_loadu_ps (hi), 1);
    }

    // Both rows' eight combs in the lanes of one vector (the first row low), four samples at a
    // time: combsAt4's arithmetic lane by lane, in half the instructions. Returns how many
    // samples it did; the state goes back into the rows.
    __attribute__ ((target ("avx")))
    int combsAvx (CombRow (&rows)[2], const float* const (&x)[2], float (*sums)[256], int length) noexcept
    {
        // Lanes 0..3 hold row 0's combs and lanes 4..7 hold row 1's. Only whole groups of four are
        // done, so a length of 10 returns 8 and the scalar loop does the rest.
        __m256 store = both (rows[0].store, rows[1].store);
        const __m256 damp = both (rows[0].damp, rows[1].damp);
        const __m256 undamp = both (rows[0].undamp, rows[1].undamp);
        const __m256 feedback = both (rows[0].feedback, rows[1].feedback);
        const __m256 quarter = _mm256_set1_ps (0.25f);
        // Only x[0] is tested because processChunk sets both inputs to null together.
        const bool silent = x[0] == nullptr;

        int s = 0;

        for (; s + 4 <= length; s += 4)
        {
            // Comb c's four samples in each half; the sums are combsAt4's, row by row.
            __m256 a = both (rows[0].buf[0] + s, rows[1].buf[0] + s);
            __m256 b = both (rows[0].buf[1] + s, rows[1].buf[1] + s);
            __m256 c = both (rows[0].buf[2] + s, rows[1].buf[2] + s);
            __m256 d = both (rows[0].buf[3] + s, rows[1].buf[3] + s);

            // The same order of additions as combsAt4, so each half's sums are the same as its
            // row's.
            const __m256 sum = _mm256_mul_ps (_mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_setzero_ps(), a), b), c), d), quarter);
            _mm_storeu_ps (sums[0] + s, _mm256_castps256_ps128 (sum));
            _mm_storeu_ps (sums[1] + s, _mm256_extractf128_ps (sum, 1));

            // Transposed within each half: y[r] holds sample s + r of all eight combs.
            __m256 t0 = _mm256_unpacklo_ps (a, b), t1 = _mm256_unpacklo_ps (c, d);
            __m256 t2 = _mm256_unpackhi_ps (a, b), t3 = _mm256_unpackhi_ps (c, d);
            __m256 y[4] = {
                _mm256_shuffle_ps (t0, t1, 0x44), _mm256_shuffle_ps (t0, t1, 0xee),
                _mm256_shuffle_ps (t2, t3, 0x44), _mm256_shuffle_ps (t2, t3, 0xee)
            };

            // The permutes broadcast within each 128-bit half, so inputs[r] holds row 0's sample
            // s+r in its low half and row 1's in its high half.
            const __m256 in = silent ? _mm256_setzero_ps() : both (x[0] + s, x[1] + s);
            const __m256 inputs[4] = {
                _mm256_permute_ps (in, 0x00), _mm256_permute_ps (in, 0x55),
                _mm256_permute_ps (in, 0xaa), _mm256_permute_ps (in, 0xff)
            };

            for (int r = 0; r < 4; ++r)
            {
                store = _mm256_add_ps (_mm256_mul_ps (store, damp), _mm256_mul_ps (undamp, y[r]));
                y[r] = _mm256_add_ps (_mm256_mul_ps (store, feedback), inputs[r]);
            }

            t0 = _mm256_unpacklo_ps (y[0], y[1]); t1 = _mm256_unpacklo_ps (y[2], y[3]);
            t2 = _mm256_unpackhi_ps (y[0], y[1]); t3 = _mm256_unpackhi_ps (y[2], y[3]);
            const __m256 out[4] = {
                _mm256_shuffle_ps (t0, t1, 0x44), _mm256_shuffle_ps (t0, t1, 0xee),
                _mm256_shuffle_ps (t2, t3, 0x44), _mm256_shuffle_ps (t2, t3, 0xee)
            };

            for (int comb = 0; comb < 4; ++comb)
            {
                _mm_storeu_ps (rows[0].buf[comb] + s, _mm256_castps256_ps128 (out[comb]));
                _mm_storeu_ps (rows[1].buf[comb] + s, _mm256_extractf128_ps (out[comb], 1));
            }
        }

        // The filter state goes back into the rows, and processChunk copies it into the combs.
        _mm_storeu_ps (rows[0].store, _mm256_castps256_ps128 (store));
        _mm_storeu_ps (rows[1].store, _mm256_extractf128_ps (store, 1));
        // This clears the upper halves before the SSE and scalar code that follows, which avoids
        // the cost of switching between AVX and SSE.
        _mm256_zeroupper();
        return s;
    }
   #endif
}

// One chunk of at most chunkSize samples, with no delay line wrapping inside it. It copies the
// comb state into CombRows, runs the comb stage on the widest path available and finishes the
// remainder with scalar code. It then writes the state back, runs the allpasses over the averaged
// sums in place and copies the result over the channel from offset.
template <int Channels>
void SwellReverb::processChunk (float* const* channels, int offset, int length, bool silent) noexcept
{
    // No delay line wraps inside the chunk, so each element reads and writes one contiguous
    // run and never reads back what the chunk wrote.
    constexpr auto rows = (std::size_t) Channels;
    // The buffer holds chunkSize (256) samples, the size combsAvx takes, so length must not exceed
    // chunkSize.
    float sums[rows][chunkSize];
    CombRow comb[rows];
    const float* x[rows] {};

    for (int ch = 0; ch < Channels; ++ch)
    {
        // Null inputs make a silent stretch read nothing from the channel.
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

   #if ORBO_SWELL_REVERB_AVX
    // AVX runs only for two channels, when it is allowed and the machine has it; otherwise s stays
    // 0.
    if constexpr (Channels == 2)
        if (useAvx && machineHasAvx)
            s = combsAvx (comb, x, sums, length);
   #endif

   #if ORBO_SWELL_REVERB_SSE
    // s is also 0 when AVX ran on fewer than four samples. This loop then does nothing, and the
    // lanes write back the unchanged state.
    if (s == 0)
    {
        // With one channel, lanes[1] stays default-initialised and unused.
        CombLanes lanes[rows] = { CombLanes (comb[0]) };
        if constexpr (Channels > 1)
            lanes[1] = CombLanes (comb[1]);

        for (; s + 4 <= length; s += 4)
            for (int ch = 0; ch < Channels; ++ch)
                combsAt4 (comb[ch], lanes[ch], x[ch], sums[ch], s);

        // The state goes back into the rows so that the scalar tail continues from it.
        for (int ch = 0; ch < Channels; ++ch)
            _mm_storeu_ps (comb[ch].store, lanes[ch].store);
    }
   #endif

    // This handles the last length % 4 samples, or every sample without SSE.
    for (; s < length; ++s)
        for (int ch = 0; ch < Channels; ++ch)
            combsAt (comb[ch], x[ch], sums[ch], s);

    for (int ch = 0; ch < Channels; ++ch)
    {
        for (int c = 0; c < numCombs; ++c)
        {
            auto& target = combs[ch][c];
            target.filterStore = comb[ch].store[c];
            // process caps length at buffer.size() - index, so the index reaches the end exactly
            // and wraps to 0. For example, size 1215, index 1000 and length 215 give 1215, which
            // becomes 0.
            target.index += length;
            if (target.index >= (int) target.buffer.size())
                target.index = 0;
        }

        // The sums buffer becomes the allpass signal, in place.
        float* const v = sums[ch];

        for (auto& allpass : allpasses[ch])
        {
            float* const b = allpass.buffer.data() + allpass.index;

            // One allpass runs over the whole chunk before the next. Each has its own buffer, so
            // every sample comes out as in processSample.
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

        // The wet output replaces the input samples.
        std::copy (v, v + length, channels[ch] + offset);
    }
}

void SwellReverb::process (float* const* channels, int numSamples) noexcept
{
    process (channels, numSamples, numSamples);
}

void SwellReverb::process (float* const* channels, int numSamples, int inputSamples) noexcept
{
    // An empty line in any prepared row silences every channel and leaves the state untouched.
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
        // Chunks are cut at inputSamples, so each chunk is either all input or all silence.
        const bool silent = offset >= inputSamples;
        int length = std::min (numSamples - offset, chunkSize);

        if (! silent)
            length = std::min (length, inputSamples - offset);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            // Stopping each chunk at the nearest delay-line end keeps every run contiguous.
            // Indexes stay below their sizes, so length is at least 1.
            for (auto& comb : combs[ch])
                length = std::min (length, (int) comb.buffer.size() - comb.index);
            for (auto& allpass : allpasses[ch])
                length = std::min (length, (int) allpass.buffer.size() - allpass.index);
        }

        // After prepare, any count other than 2 is 1.
        if (numChannels == 2)
            processChunk<2> (channels, offset, length, silent);
        else
            processChunk<1> (channels, offset, length, silent);

        offset += length;
    }
}
