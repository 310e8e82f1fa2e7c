/*
 * Tests SpectralFreeze, which turns a short audio capture into a frozen, pitch-shifted swell. The
 * Freeze fixture prepares an engine at 48 kHz, writes a sine into each channel's capture buffer
 * and renders into work buffers from a seeded juce::Random. Helper functions measure the output's
 * averaged power spectrum, its RMS and the peak bins of the spectra the engine exposes. The tests
 * check how FFT sizes follow the rate, the chord spectrum, the harmony-to-interval table, fades,
 * phase draws, silence and which part of the capture is analysed. They also drive the stepwise Job
 * interface (prepareJob, begin, then step until done) and compare it with one-shot results.
 */
#include "engine/dsp/SpectralFreeze.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// binHz is 48000 / 2048 = 23.4375 Hz, the bin width of the 2048-point analysis that
// SizesFollowTheRate expects at this rate.
constexpr double rate = 48000.0;
constexpr int captureLength = 2880;   // 60 ms
constexpr double binHz = rate / 2048.0;

// Gives each test its own engine, capture buffers, output buffers and random generator, so the
// tests share no state.
struct Freeze
{
    explicit Freeze (int channels = 1)
    {
        freeze.prepare (rate, channels);
        // At 96000 samples the buffers are longer than any render here. Samples past captureLength
        // stay zero, and writes past a swell's end can be seen.
        for (auto& c : captures) c.assign (96000, 0.0f);
        for (auto& w : work) w.assign (96000, 0.0f);
        // A fixed seed makes every render repeatable, so two fixtures draw the same phases.
        random.setSeed (77);
    }

    // Every channel gets the same sine, starting at phase zero on sample 0, over the first
    // captureLength samples only.
    void captureSine (double hz, float amplitude)
    {
        for (auto& c : captures)
            for (int j = 0; j < captureLength; ++j)
                c[(size_t) j] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * j / rate);
    }

    // The default interval list is unison: one interval of 0 semitones.
    void render (int len, std::vector<float> intervals = { 0.0f })
    {
        freeze.render (captures, captureLength, intervals.data(), (int) intervals.size(), random, len, work);
    }

    SpectralFreeze freeze;
    SpectralFreeze::ChannelBuffers captures, work;
    juce::Random random;
};

// Power spectrum of a stretch of signal, averaged over Hann-windowed 4096-sample frames.
std::vector<double> powerSpectrum (const std::vector<float>& x, int start, int end)
{
    // A 4096-point transform is twice the analysis size, so power bin k sits at k * rate / 4096
    // Hz, half an analysis bin apart.
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<double> power (size / 2 + 1, 0.0);
    // performFrequencyOnlyForwardTransform needs a buffer of twice the FFT size and leaves the
    // magnitudes in its first half.
    std::vector<float> buffer (2 * size);

    // Frames overlap by half and only whole frames inside [start, end) count. For 0..48000 the
    // starts run 0, 2048, ... 43008, which is 22 frames.
    for (int from = start; from + size <= end; from += size / 2)
    {
        // The transform writes the whole buffer, so it is cleared to give each frame a zero upper
        // half.
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            buffer[(size_t) i] = x[(size_t) (from + i)] * (0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) i / size));
        fft.performFrequencyOnlyForwardTransform (buffer.data());
        // The squared magnitudes are summed without normalising, because callers only compare bins
        // with one another.
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) buffer[k] * buffer[k];
    }
    return power;
}

// Needs end > start, or the division is by zero.
double rms (const std::vector<float>& x, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt (sum / (end - start));
}

// Scans the inclusive range [from, to] and keeps the first maximum on ties.
int peakBin (const float* spectrum, int from, int to)
{
    int best = from;
    for (int k = from; k <= to; ++k)
        if (spectrum[k] > spectrum[best])
            best = k;
    return best;
}
} // namespace

TEST (SpectralFreeze, UnisonSinePeaksAtItsFrequencyAtTheCaptureLoudness)
{
    for (double hz : { 440.0, 1500.0, 6000.0 })
    {
        SCOPED_TRACE (hz);
        Freeze f;
        f.captureSine (hz, 0.5f);
        const int len = 48000;
        f.render (len);

        const auto power = powerSpectrum (f.work[0], 0, len);
        size_t best = 1;
        for (size_t k = 1; k < power.size(); ++k)
            if (power[k] > power[best]) best = k;

        // A power bin is 11.72 Hz wide, and the peak must land within 2 * binHz = 46.9 Hz of the
        // sine.
        EXPECT_NEAR ((double) best * rate / 4096.0, hz, 2.0 * binHz);

        // The whole swell is matched to the capture's RMS; the short fades barely count.
        EXPECT_NEAR (rms (f.work[0], 96, len - 96), 0.5 / std::sqrt (2.0), 0.01);
        // A sine of amplitude 0.5 has RMS 0.5 / sqrt(2), about 0.354. This holds both with and
        // without the 96-sample ends.
        EXPECT_NEAR (rms (f.work[0], 0, len), 0.5 / std::sqrt (2.0), 0.01);
    }
}

// The analysis keeps its length in time and its bins their width in Hz at every rate; below
// 32 kHz it still fits in the 60 ms capture.
TEST (SpectralFreeze, SizesFollowTheRate)
{
    struct Case { double rate; int fftSize; };
    // The FFT size is the largest power of two that fits in 60 ms. At 32 kHz, 0.06 * 32000 = 1920,
    // so 2048 is too long and 1024 is used.
    const Case cases[] = {
        { 8000.0, 256 }, { 16000.0, 512 }, { 22050.0, 1024 }, { 32000.0, 1024 }, { 44100.0, 2048 },
        { 48000.0, 2048 }, { 88200.0, 4096 }, { 96000.0, 4096 }, { 176400.0, 8192 }, { 192000.0, 8192 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        SpectralFreeze freeze;
        freeze.prepare (c.rate, 1);
        EXPECT_EQ (freeze.getFftSize(), c.fftSize);
        EXPECT_EQ (freeze.getHopSize(), c.fftSize / 2);
        EXPECT_EQ (freeze.getNumBins(), c.fftSize / 2 + 1);
        EXPECT_LE (freeze.getFftSize(), (int) std::lround (0.06 * c.rate));
    }
}

// The chord spectrum holds the captured partial at each interval's ratio (within the
// interpolation between bins); the octave down
// reaches only the lower half, so the upper half is the unshifted copy alone.
TEST (SpectralFreeze, ChordsShiftTheCapturedSpectrum)
{
    struct Case { const char* name; std::vector<float> intervals; std::vector<int> peaks; };
    // 96 * 23.4375 = 2250 Hz, so the captured energy sits in one bin rather than leaking between
    // two.
    const int bin = 96;   // the sine sits exactly on a bin: 2250 Hz
    // Targets are 96 * 2^(semitones / 12): octave 192, octave down 48, and fifth 96 * 1.498 =
    // 143.8, which rounds to 144.
    const Case cases[] = {
        { "Unison", { 0.0f }, { 96 } },
        { "Octave", { 0.0f, 12.0f }, { 96, 192 } },
        { "Octave Down", { 0.0f, -12.0f }, { 48, 96 } },
        { "Fifth", { 0.0f, 7.0f }, { 96, 144 } },
        { "Octave Stack", { 0.0f, 12.0f, 24.0f }, { 96, 192, 384 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Stereo, to check that each channel gets its own captured and shifted spectrum.
        Freeze f (2);
        f.captureSine (bin * binHz, 0.5f);
        f.render (4096, c.intervals);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* captured = f.freeze.getCapturedSpectrum (ch);
            const float* shifted = f.freeze.getShiftedSpectrum (ch);
            // Bins 1..1023 skip DC and Nyquist. Without a correct capture peak, the checks below
            // would mean nothing.
            ASSERT_EQ (peakBin (captured, 1, 1023), bin);

            for (int target : c.peaks)
            {
                // Inside a window of four bins either side, the peak must be exactly on the target
                // bin.
                EXPECT_EQ (peakBin (shifted, target - 4, target + 4), target);
                // Each chord partial keeps the captured peak's magnitude to within 6%.
                EXPECT_NEAR (shifted[target], captured[bin], 0.06f * captured[bin]);
            }

            // Away from the chord's partials only leakage is left.
            for (int k = 1; k < 1024; ++k)
            {
                // Bins more than 8 away from every partial must stay below 1% of the captured
                // peak.
                bool nearPeak = false;
                for (int target : c.peaks)
                    nearPeak = nearPeak || std::abs (k - target) <= 8;
                if (! nearPeak)
                {
                    ASSERT_LT (shifted[k], 0.01f * captured[bin]) << "bin " << k;
                }
            }
        }

        // For the octave down, bins above 512 would read source bins above 1024, which do not
        // exist, so the 0-semitone copy is all that is left there. It must match the capture
        // exactly.
        if (c.intervals.size() == 2 && c.intervals[1] < 0.0f)
        {
            for (int k = 513; k <= 1024; ++k)
                ASSERT_EQ (f.freeze.getShiftedSpectrum (0)[k], f.freeze.getCapturedSpectrum (0)[k]);
        }
    }
}

TEST (SpectralFreeze, HarmonyIntervals)
{
    // Builds the 128 MIDI held-note flags that updateHarmony reads.
    auto notes = [] (std::initializer_list<int> held)
    {
        std::array<bool, 128> flags {};
        for (int n : held) flags[(size_t) n] = true;
        return flags;
    };

    struct Case { float harmony; std::array<bool, 128> held; std::vector<float> expected; };
    // Fractional selectors round down (6.9 acts as 6, 8.5 as 8). Negative, NaN, huge values and 9
    // fall back to unison. Selector 8 takes intervals from the held notes, counted up from the
    // lowest: 48, 52, 55 gives 0, 4, 7. Ten notes are cut to the lowest eight, and one note or
    // none gives unison.
    const Case cases[] = {
        { 0.0f, {}, { 0 } },
        { 1.0f, {}, { 0, 12 } },
        { 2.0f, {}, { 0, -12 } },
        { 3.0f, {}, { 0, 7 } },
        { 4.0f, {}, { 0, 7, 12 } },
        { 5.0f, {}, { 0, 4, 7 } },
        { 6.9f, {}, { 0, 3, 7 } },
        { 7.0f, {}, { 0, 12, 24 } },
        { 9.0f, notes ({ 60 }), { 0 } },
        { -1.0f, {}, { 0 } },
        { -0.5f, {}, { 0 } },
        { NAN, {}, { 0 } },
        { 1.0e9f, {}, { 0 } },
        { 8.0f, notes ({ 55, 48, 52 }), { 0, 4, 7 } },
        { 8.5f, notes ({ 0, 127 }), { 0, 127 } },
        { 8.0f, notes ({ 40, 42, 44, 46, 48, 50, 52, 54, 56, 58 }), { 0, 2, 4, 6, 8, 10, 12, 14 } },
        { 8.0f, {}, { 0 } },
        { 8.0f, notes ({ 64 }), { 0 } },
        { 3.0f, notes ({ 48, 52, 55 }), { 0, 7 } },   // held notes only count in "Played (MIDI)"
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.harmony);
        // The 99 sentinel fills all eight slots. Only the first count entries are compared.
        float intervals[8];
        std::fill (std::begin (intervals), std::end (intervals), 99.0f);

        const int count = SpectralFreeze::updateHarmony (c.harmony, c.held, intervals);

        ASSERT_EQ (count, (int) c.expected.size());
        for (int i = 0; i < count; ++i)
            EXPECT_EQ (intervals[i], c.expected[(size_t) i]) << "interval " << i;
    }
}

TEST (SpectralFreeze, FadesInAndOut)
{
    // Too short for a fade: the last sample keeps its value.
    {
        Freeze f;
        f.captureSine (1000.0, 0.5f);
        // Seven samples leave no room for a fade, so the last sample is not forced to zero.
        f.render (7);
        EXPECT_NE (f.work[0][6], 0.0f);
    }

    // From 8 samples up, the first and last samples are exactly zero and the middle still carries
    // signal.
    for (int len : { 8, 9, 100, 767, 768, 5000 })
    {
        SCOPED_TRACE (len);
        Freeze f;
        f.captureSine (1000.0, 0.5f);
        f.render (len);
        EXPECT_EQ (f.work[0][0], 0.0f);
        EXPECT_EQ (f.work[0][(size_t) len - 1], 0.0f);
        EXPECT_NE (f.work[0][(size_t) len / 2], 0.0f);
    }

    // With equal phase draws a 400-sample swell differs from a long one only by its overall
    // gain and by its fades of 50 samples (the long one fades over 96).
    Freeze shortSwell, longSwell;
    shortSwell.captureSine (1000.0, 0.5f);
    longSwell.captureSine (1000.0, 0.5f);
    shortSwell.render (400);
    longSwell.render (4000);

    const auto& a = shortSwell.work[0];
    const auto& b = longSwell.work[0];
    // k is the ratio of the two swells' overall gains, taken mid-way through the short swell,
    // where neither fades.
    const double k = (double) a[200] / b[200];

    // Between the long swell's 96-sample fade-in and the short swell's fade-out starting at 350,
    // the ratio holds at k.
    for (int s = 96; s < 350; ++s)
        ASSERT_NEAR (a[(size_t) s] / b[(size_t) s], k, 1e-3 * std::abs (k)) << s;
    for (int d = 1; d < 50; ++d)
    {
        // At the start, the short ramp is d / 50 and the long one is d / 96, so the ratio is k *
        // 96 / 50. At d = 10 that is 0.2 against 0.104.
        ASSERT_NEAR (a[(size_t) d] / b[(size_t) d], k * 96.0 / 50.0, 1e-3 * std::abs (k)) << d;
        // At the short swell's end the long swell is at full level, so the ratio falls as k * d /
        // 50 toward zero on the last sample.
        ASSERT_NEAR (a[(size_t) (399 - d)] / b[(size_t) (399 - d)], k * d / 50.0, 1e-3 * std::abs (k)) << d;
    }
}

TEST (SpectralFreeze, PhasesAreDrawnAfreshForEveryFrameAndChannel)
{
    Freeze f (2);
    f.captureSine (1000.0, 0.5f);
    // Reseeds so the count of draws can be compared against a reference generator started at the
    // same seed.
    f.random.setSeed (5);

    // Stereo, 3000 samples: three frames per channel, 1025 draws each.
    f.render (3000);
    const auto first = f.work;

    // 2 channels * 3 frames * 1025 bins = 6150 draws. If the next value matches, render consumed
    // exactly that many.
    juce::Random reference (5);
    for (int i = 0; i < 2 * 3 * 1025; ++i)
        reference.nextInt (4096);
    EXPECT_EQ (f.random.nextInt(), reference.nextInt());

    // The generator has moved on, so the second render draws fresh phases from the same capture.
    f.render (3000);

    int differing = 0, decorrelated = 0;
    // Of the 2800 samples compared, more than 2700 must differ both between the two renders and
    // between the two channels of one render.
    for (int s = 100; s < 2900; ++s)
    {
        differing += first[0][(size_t) s] != f.work[0][(size_t) s];
        decorrelated += first[0][(size_t) s] != first[1][(size_t) s];
    }
    EXPECT_GT (differing, 2700);
    EXPECT_GT (decorrelated, 2700);
}

TEST (SpectralFreeze, SilentCaptureGivesSilence)
{
    Freeze f (2);
    // Prefilling with 1.0 shows which samples render writes.
    for (auto& w : f.work) std::fill (w.begin(), w.end(), 1.0f);
    // The constructor left the captures all zero, so the spectrum is silent even with two
    // intervals.
    f.render (10000, { 0.0f, 7.0f });

    // Every written sample must be exactly zero. A NaN from gain-matching a zero RMS would fail
    // this check.
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < 10000; ++s)
            ASSERT_EQ (f.work[(size_t) ch][(size_t) s], 0.0f);

    EXPECT_EQ (f.work[0][10000], 1.0f);   // nothing past the swell is touched
}

// Only the oldest 2048 samples are analysed; a shorter capture is zero-padded.
TEST (SpectralFreeze, AnalysesTheOldestFrameOfTheCapture)
{
    Freeze full, truncated;
    full.captureSine (1000.0, 0.5f);
    truncated.captureSine (1000.0, 0.5f);
    // Channel 0 gets loud samples after 2048. Channel 1 keeps the plain sine and serves as a
    // reference.
    for (int j = 2048; j < captureLength; ++j)
        full.captures[0][(size_t) j] = 100.0f;   // only changes the loudness

    // captureSpectrum analyses the capture directly, without rendering.
    full.freeze.captureSpectrum (full.captures, captureLength);
    truncated.freeze.captureSpectrum (truncated.captures, 2048);

    for (int k = 0; k < 1025; ++k)
    {
        // Equality with the 2048-sample capture, and with the untouched channel 1, shows that the
        // samples after 2048 never reach the spectrum.
        ASSERT_EQ (full.freeze.getCapturedSpectrum (0)[k], truncated.freeze.getCapturedSpectrum (0)[k]);
        ASSERT_EQ (full.freeze.getCapturedSpectrum (1)[k], full.freeze.getCapturedSpectrum (0)[k]);
    }

    Freeze shortCapture;
    shortCapture.captureSine (1000.0, 0.5f);
    shortCapture.freeze.captureSpectrum (shortCapture.captures, 500);
    // These are zeroed after shortCapture's analysis, so the padded copy sees the sine for 500
    // samples and then silence.
    for (int j = 500; j < captureLength; ++j)
        shortCapture.captures[0][(size_t) j] = 0.0f;
    Freeze padded;
    padded.captures = shortCapture.captures;
    padded.freeze.captureSpectrum (padded.captures, 2048);

    for (int k = 0; k < 1025; ++k)
        ASSERT_EQ (shortCapture.freeze.getCapturedSpectrum (0)[k], padded.freeze.getCapturedSpectrum (0)[k]);
}

// drawPhases must give the same values as repeated nextInt(numPhases) calls, and leave the
// generator in the same state, for short odd counts and a full frame of 1025.
TEST (SpectralFreeze, PhaseDrawsAreJuceRandomsOwn)
{
    for (juce::int64 seed : { (juce::int64) 0, (juce::int64) 12345, (juce::int64) -987654321987LL })
    {
        for (int count : { 0, 1, 2, 3, 4, 5, 7, 8, 9, 1025 })
        {
            juce::Random reference (seed), fast (seed);
            // The extra slot holds -1, so a write past count would show.
            std::vector<int> drawn ((size_t) count + 1, -1);
            SpectralFreeze::drawPhases (fast, drawn.data(), count);

            for (int i = 0; i < count; ++i)
                ASSERT_EQ (drawn[(size_t) i], reference.nextInt (SpectralFreeze::numPhases)) << "draw " << i << " of " << count;

            EXPECT_EQ (drawn[(size_t) count], -1);
            EXPECT_EQ (fast.getSeed(), reference.getSeed()) << count << " draws";
        }
    }
}

// seedAfterDraws must land on the seed that the given number of nextInt(numPhases) calls reaches.
// This includes 66 frames of 1025 and a count that is not a multiple of a frame.
TEST (SpectralFreeze, JumpingTheGeneratorIsDrawing)
{
    for (juce::int64 seed : { (juce::int64) 0, (juce::int64) 77, (juce::int64) -987654321987LL })
        for (juce::uint64 draws : { 0ull, 1ull, 2ull, 5ull, 1025ull, 66ull * 1025ull, 123457ull })
        {
            juce::Random reference (seed);
            for (juce::uint64 i = 0; i < draws; ++i)
                reference.nextInt (SpectralFreeze::numPhases);
            EXPECT_EQ (SpectralFreeze::seedAfterDraws (seed, draws), reference.getSeed()) << draws << " draws";
        }
}

namespace
{
// Holds one job's output per channel: samples before the gain, the gain itself, and the
// final-sample count after each frame step.
struct PlayOrderRender
{
    std::vector<float> raw[2];      // before the level
    float gain[2];
    std::vector<int> finalAfterStep;
};

// A job's frames before the level is applied, and the level it brings.
PlayOrderRender renderJob (Freeze& f, int n, int len, bool playOrder, const std::vector<float>& intervals)
{
    SpectralFreeze::Job job;
    f.freeze.prepareJob (job);
    // The job takes a seed, 4242, rather than a generator, so two jobs on one fixture draw the
    // same phases.
    f.freeze.begin (job, f.captures, n, intervals.data(), (int) intervals.size(), 4242, len, f.work, playOrder);

    PlayOrderRender out;
    while (job.stage != SpectralFreeze::Job::done)
    {
        // The stage is read before step because step may move the job on.
        const bool frame = job.stage == SpectralFreeze::Job::frames;
        f.freeze.step (job, f.work);
        if (frame)
            out.finalAfterStep.push_back (f.freeze.getFinalSamples (job));
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        // work is copied before any gain is applied, so only the job's frames are compared.
        out.raw[ch].assign (f.work[(size_t) ch].begin(), f.work[(size_t) ch].begin() + len);
        out.gain[ch] = job.gain[ch];
    }
    return out;
}

// Converts an amplitude ratio to decibels: 20 * log10, so a ratio of 2 is about 6.02 dB.
double toDb (double ratio) { return 20.0 * std::log10 (ratio); }
}

// Frames made hop by hop for every channel draw the phases a channel-by-channel render draws,
// so the tone is the same; only its level is the one its spectrum gives on average rather than
// the one measured over all its frames, and within a fraction of a dB of it.
TEST (SpectralFreeze, PlayOrderIsTheSameToneAtItsExpectedLevel)
{
    struct Case { const char* name; int len; std::vector<float> intervals; bool noise; };
    const Case cases[] = {
        { "sine, 100 ms", 4800, { 0.0f }, false },
        { "sine, 1.4 s", 67200, { 0.0f }, false },
        { "sine, Major, 1.4 s", 67200, { 0.0f, 4.0f, 7.0f }, false },
        { "noise, 300 ms", 14400, { 0.0f }, true },
        { "noise, 1.4 s", 67200, { 0.0f, 12.0f }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Freeze f (2);
        if (c.noise)
        {
            // Uniform noise fading with exp(-j / 800). By sample 2048 it is down to about 0.077,
            // so the analysed frame carries most of the energy.
            juce::Random r (3);
            for (auto& capture : f.captures)
                for (int j = 0; j < captureLength; ++j)
                    capture[(size_t) j] = (r.nextFloat() * 2.0f - 1.0f) * (float) std::exp (-j / 800.0);
        }
        else
        {
            f.captureSine (750.0, 0.5f);
        }

        // Both jobs run on one fixture from the same seed and differ only in the playOrder flag.
        const auto measured = renderJob (f, captureLength, c.len, false, c.intervals);
        const auto expected = renderJob (f, captureLength, c.len, true, c.intervals);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (expected.raw[ch], measured.raw[ch]) << "channel " << ch;
            // The play-order gain relative to the measured gain, in dB. RecordProperty writes it
            // into the test report.
            const double db = toDb (expected.gain[ch] / measured.gain[ch]);
            RecordProperty (std::string (c.name) + ", channel " + std::to_string (ch) + ", dB", juce::String (db, 3).toStdString());
            EXPECT_LT (std::abs (db), 1.0) << "channel " << ch;
        }

        // Each step completes a frame of one channel; once every channel has its frame at a
        // hop, the samples before the next hop are final.
        const int hop = f.freeze.getHopSize();
        for (size_t k = 0; k < expected.finalAfterStep.size(); ++k)
            EXPECT_EQ (expected.finalAfterStep[k], k + 1 == expected.finalAfterStep.size() ? c.len : (int) ((k + 1) / 2) * hop);
    }
}

// The analysis goes in steps that each do one transform (a channel's analysis) or copy one
// interval onto one channel's chord spectrum, the frames one transform each; the chord
// spectrum they build is, bit for bit, the one a single pass over the bins makes summing every
// interval at each bin, so the frames made from it are the same.
TEST (SpectralFreeze, TheAnalysisInStepsMakesTheOnePassChord)
{
    struct Case { const char* name; double rate; int channels; std::vector<float> intervals; bool playOrder; };
    const Case cases[] = {
        { "unison, mono", 48000.0, 1, { 0.0f }, false },
        { "Major, stereo", 48000.0, 2, { 0.0f, 4.0f, 7.0f }, false },
        { "Octave Down, stereo, play order", 48000.0, 2, { 0.0f, -12.0f }, true },
        { "eight held notes, stereo, 96 kHz", 96000.0, 2, { 0.0f, 7.0f, 12.0f, 16.0f, 19.0f, 24.0f, 28.0f, 31.0f }, false },
        { "eight intervals down and up, stereo, play order, 96 kHz", 96000.0, 2,
          { 0.0f, -12.0f, -5.0f, 3.0f, 7.0f, 12.0f, 19.0f, 36.0f }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpectralFreeze freeze;
        freeze.prepare (c.rate, c.channels);
        // 60 ms of capture and half a second of output. At 96 kHz that is 5760 and 48000 samples.
        const int n = (int) std::lround (0.06 * c.rate), len = (int) c.rate / 2;
        const int count = (int) c.intervals.size();
        SpectralFreeze::ChannelBuffers captures, work;
        juce::Random noise (11);
        for (auto& capture : captures)
        {
            capture.resize ((size_t) n);
            for (auto& x : capture)
                x = noise.nextFloat() - 0.5f;
        }
        for (auto& w : work)
            w.assign ((size_t) len, 0.0f);

        SpectralFreeze::Job job;
        freeze.prepareJob (job);
        freeze.begin (job, captures, n, c.intervals.data(), count, 99, len, work, c.playOrder);

        int analysisSteps = 0, frameSteps = 0;
        while (job.stage != SpectralFreeze::Job::done)
        {
            const bool analysing = job.stage != SpectralFreeze::Job::frames;
            // The counters are read before the step so its effect can be isolated.
            const int transforms = job.transforms, copies = job.shiftedCopies;
            freeze.step (job, work);
            // Each step must do exactly one transform or exactly one shifted copy.
            ASSERT_EQ ((job.transforms - transforms) + (job.shiftedCopies - copies), 1) << "step " << analysisSteps + frameSteps;
            ++(analysing ? analysisSteps : frameSteps);

            // The step that takes the job out of analysis and shifting is the last analysis step,
            // so the chord spectrum is complete here.
            if (analysing && job.stage != SpectralFreeze::Job::analysis && job.stage != SpectralFreeze::Job::shifting)
            {
                EXPECT_EQ (job.transforms, c.channels);
                EXPECT_EQ (job.shiftedCopies, c.channels * count);

                // The capture's spectrum is the one captureSpectrum takes.
                freeze.captureSpectrum (captures, n);

                const int bins = freeze.getNumBins();
                for (int ch = 0; ch < c.channels; ++ch)
                {
                    const auto& captured = job.captured[(size_t) ch];
                    for (int k = 0; k < bins; ++k)
                        ASSERT_EQ (captured[(size_t) k], freeze.getCapturedSpectrum (ch)[k]) << "channel " << ch << ", bin " << k;

                    for (int k = 0; k < bins; ++k)
                    {
                        float sum = 0.0f;
                        for (int h = 0; h < count; ++h)
                        {
                            // Target bin k reads the source at k divided by the interval's ratio.
                            // An octave up puts bin 96 into bin 192.
                            const float src = (float) k / std::pow (2.0f, c.intervals[(size_t) h] / 12.0f);
                            // Sources outside 0..bins-1 add nothing, which is why the octave down
                            // leaves the upper half to the other intervals.
                            if (src >= 0.0f && src <= (float) (bins - 1))
                            {
                                const int i = (int) src;
                                const float f = src - (float) i;
                                // Linear interpolation between neighbouring bins. The min keeps
                                // the last bin from reading past the end.
                                sum += (1.0f - f) * captured[(size_t) i] + f * captured[(size_t) std::min (i + 1, bins - 1)];
                            }
                        }
                        // Exact float equality holds only if the steps add the intervals in the
                        // same order and with the same arithmetic as this loop.
                        ASSERT_EQ (job.shifted[(size_t) ch][(size_t) k], sum) << "channel " << ch << ", bin " << k;
                    }
                }
            }
        }

        // Each channel costs one transform for its analysis plus one copy per interval.
        EXPECT_EQ (analysisSteps, c.channels * (1 + count));
        // Frames per channel are len / hop rounded up. 24000 samples with hop 1024 gives 24, and
        // 48000 with hop 2048 also gives 24.
        EXPECT_EQ (frameSteps, c.channels * ((len + freeze.getHopSize() - 1) / freeze.getHopSize()));
        // Every frame step is one transform, on top of one analysis transform per channel.
        EXPECT_EQ (job.transforms, c.channels + frameSteps);
    }
}
