#include "engine/dsp/OnsetDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

struct Onset
{
    int sample;
    int peakOffset;
    float loudness, brightness, strength;
};

struct Settings
{
    float thresholdDb = -24.0f, sensitivity = 0.5f, minIntervalMs = 100.0f, knee = 0.0f;
    float loHz = 20.0f, hiHz = 20000.0f;
};

void configure (OnsetDetector& d, double rate, const Settings& s)
{
    d.prepare (rate);
    d.setParameters (s.thresholdDb, s.sensitivity, s.minIntervalMs, s.knee, s.loHz, s.hiHz);
}

std::vector<Onset> run (OnsetDetector& d, const std::vector<float>& signal, int firstIndex = 0)
{
    std::vector<Onset> onsets;
    for (size_t i = 0; i < signal.size(); ++i)
        if (d.pushSample (signal[i]))
            onsets.push_back ({ firstIndex + (int) i, d.getPeakOffset(), d.getLoudness(), d.getBrightness(), d.getStrength() });
    return onsets;
}

// A kick drum: a decaying 55 Hz sine burst.
void addKick (std::vector<float>& s, int start, double rate, float amp)
{
    const int len = (int) (0.25 * rate);
    for (int i = 0; i < len && start + i < (int) s.size(); ++i)
    {
        const double t = i / rate;
        s[(size_t) (start + i)] += amp * (float) (std::sin (twoPi * 55.0 * t) * std::exp (-t / 0.04));
    }
}

// A closed hi-hat: a short noise burst, high-passed by two first differences.
void addHat (std::vector<float>& s, int start, double rate, float amp, juce::Random& random)
{
    const int len = (int) (0.04 * rate);
    float prev1 = 0.0f, prevDiff = 0.0f;
    for (int i = 0; i < len + 2 && start + i < (int) s.size(); ++i)
    {
        const float noise = i < len ? (random.nextFloat() * 2.0f - 1.0f) * (float) std::exp (-(i / rate) / 0.01) : 0.0f;
        const float diff = noise - prev1;
        const float diff2 = diff - prevDiff;
        prev1 = noise;
        prevDiff = diff;
        s[(size_t) (start + i)] += amp * 0.25f * diff2;
    }
}

std::vector<int> kickStarts (double rate, int count)
{
    std::vector<int> starts;
    for (int k = 0; k < count; ++k)
        starts.push_back ((int) ((0.25 + 0.5 * k) * rate));
    return starts;
}

// Each onset must belong to exactly one kick, found within one analysis window of its start.
void expectOnePerKick (const std::vector<Onset>& onsets, const std::vector<int>& starts, int window)
{
    ASSERT_EQ (onsets.size(), starts.size());
    for (size_t k = 0; k < starts.size(); ++k)
    {
        EXPECT_GE (onsets[k].sample, starts[k]) << "kick " << k;
        EXPECT_LT (onsets[k].sample, starts[k] + window) << "kick " << k;
    }
}

// Sum of the window entries a constant fills in the first analysis after a reset: the
// newest 256 of the 1024 (the rest of the ring still holds zeros).
double firstHopDcMagnitude (float level)
{
    double sum = 0.0;
    for (int i = 1024 - 256; i < 1024; ++i)
        sum += 0.5 - 0.5 * std::cos (twoPi * i / 1023.0);
    return sum * level;
}
} // namespace

TEST (OnsetDetector, WindowIsTheUnnormalisedHann)
{
    OnsetDetector d;
    const auto& w = d.getWindow();
    double sum = 0.0;
    for (float v : w)
        sum += v;

    EXPECT_NEAR (sum, 511.5, 1.0e-3);
    EXPECT_EQ (w[0], 0.0f);
    EXPECT_NEAR (w[511], 1.0f, 1.0e-5f);
    EXPECT_NEAR (w[1023], 0.0f, 1.0e-6f);
}

TEST (OnsetDetector, BandEdgesToBins)
{
    struct Case { double rate; float lo, hi; int loBin, hiBin; };
    const Case cases[] = {
        { 48000.0, 20.0f, 20000.0f, 0, 427 },
        { 48000.0, 20.0f, 150.0f, 0, 4 },
        { 44100.0, 20.0f, 20000.0f, 0, 465 },
        { 44100.0, 20.0f, 150.0f, 0, 4 },
        { 48000.0, 20000.0f, 20.0f, 0, 427 },      // swapped
        { 48000.0, -50.0f, 30000.0f, 0, 511 },     // below 0, above Nyquist
        { 48000.0, 30000.0f, 25000.0f, 511, 511 },
        { 44100.0, 1000.0f, 1000.0f, 23, 24 },
        { 48000.0, 937.5f, 937.5f, 20, 20 },       // exactly on a bin
        { 48000.0, 0.0f, 0.0f, 0, 0 },
        { 96000.0, 5000.0f, 10000.0f, 106, 214 },   // twice the bins of 48 kHz: the same Hz
        { 192000.0, 20.0f, 150.0f, 0, 4 },
        { 22050.0, 1000.0f, 1000.0f, 23, 24 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz: " << c.lo << " .. " << c.hi);
        OnsetDetector d;
        d.prepare (c.rate);
        d.setParameters (-24.0f, 0.5f, 100.0f, 0.0f, c.lo, c.hi);
        EXPECT_EQ (d.getLoBin(), c.loBin);
        EXPECT_EQ (d.getHiBin(), c.hiBin);
    }
}

TEST (OnsetDetector, SettingsAreClampedAndRounded)
{
    struct Case { double rate; float sensitivity, minIntervalMs, knee; float expSensitivity; int expInterval; float expKnee; };
    const Case cases[] = {
        { 48000.0, 0.5f, 100.0f, 0.0f, 0.5f, 4800, 0.0f },
        { 44100.0, -1.0f, 1.0f, 2.0f, 0.0f, 44, 1.0f },
        { 48000.0, 3.0f, 0.03125f, -0.5f, 1.0f, 2, 0.0f },   // 1.5 samples, half away from zero
        { 48000.0, 0.25f, 500.0f, 0.3f, 0.25f, 24000, 0.3f },
        { 96000.0, 1.0f, 0.0f, 1.0f, 1.0f, 0, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.minIntervalMs << " ms");
        OnsetDetector d;
        d.prepare (c.rate);
        d.setParameters (-70.0f, c.sensitivity, c.minIntervalMs, c.knee, 20.0f, 20000.0f);
        EXPECT_EQ (d.getThresholdDb(), -70.0f);
        EXPECT_EQ (d.getSensitivity(), c.expSensitivity);
        EXPECT_EQ (d.getMinIntervalSamples(), c.expInterval);
        EXPECT_EQ (d.getKnee(), c.expKnee);
    }
}

// Values set again cost nothing, but a new rate makes the settings again from them.
TEST (OnsetDetector, SettingsSetAgainFollowANewRate)
{
    OnsetDetector d;
    d.prepare (48000.0);
    d.setParameters (-40.0f, 0.5f, 50.0f, 0.2f, 100.0f, 5000.0f);
    d.setParameters (-40.0f, 0.5f, 50.0f, 0.2f, 100.0f, 5000.0f);
    EXPECT_EQ (d.getMinIntervalSamples(), 2400);

    for (const double rate : { 96000.0, 22050.0 })
    {
        SCOPED_TRACE (rate);
        d.prepare (rate);
        d.setParameters (-40.0f, 0.5f, 50.0f, 0.2f, 100.0f, 5000.0f);

        OnsetDetector fresh;
        fresh.prepare (rate);
        fresh.setParameters (-40.0f, 0.5f, 50.0f, 0.2f, 100.0f, 5000.0f);
        EXPECT_EQ (d.getMinIntervalSamples(), fresh.getMinIntervalSamples());
        EXPECT_EQ (d.getLoBin(), fresh.getLoBin());
        EXPECT_EQ (d.getHiBin(), fresh.getHiBin());
    }
}

TEST (OnsetDetector, SilenceNeverFires)
{
    OnsetDetector d;
    Settings s;
    s.thresholdDb = -200.0f;   // fixed threshold off
    s.sensitivity = 1.0f;
    s.minIntervalMs = 1.0f;
    configure (d, 48000.0, s);

    const std::vector<float> silence ((size_t) 48000 * 5, 0.0f);
    EXPECT_TRUE (run (d, silence).empty());
}

TEST (OnsetDetector, KickEveryHalfSecondIsFoundOncePerKick)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const auto starts = kickStarts (rate, 12);
        std::vector<float> track ((size_t) (6.5 * rate), 0.0f);
        for (int s : starts)
            addKick (track, s, rate, 0.8f);

        OnsetDetector d;
        configure (d, rate, {});
        const auto onsets = run (d, track);
        expectOnePerKick (onsets, starts, d.getFftSize());

        for (const auto& o : onsets)
        {
            EXPECT_EQ (o.strength, 1.0f);
            EXPECT_GE (o.loudness, 0.0f);
            EXPECT_LE (o.loudness, 1.0f);
            EXPECT_LT (o.brightness, 0.2f);   // a 55 Hz kick sits at the bottom of the band
        }
    }
}

// The same music at 2 and 4 times the rate, written from one continuous-time description: a
// kick, and a hat of inharmonic partials between 6 and 11 kHz, alternating with varied levels.
static std::vector<float> sameMusic (double rate, double seconds)
{
    std::vector<float> s ((size_t) (seconds * rate), 0.0f);
    juce::Random random (5);
    double hatHz[24], hatPhase[24];
    for (int p = 0; p < 24; ++p)
    {
        hatHz[p] = 6000.0 + 5000.0 * random.nextDouble();
        hatPhase[p] = twoPi * random.nextDouble();
    }

    for (int hit = 0; hit * 0.125 + 0.1 < seconds; ++hit)
    {
        const double start = 0.1 + 0.125 * hit + 0.0031 * (hit % 3);
        const float amp = 0.3f + 0.1f * (float) (hit % 5);
        const bool kick = hit % 2 == 0;
        for (size_t i = (size_t) std::ceil (start * rate); i < s.size(); ++i)
        {
            const double t = (double) i / rate - start;
            if (t > 0.12)
                break;
            double v = 0.0;
            if (kick)
                v = std::cos (twoPi * 55.0 * t) * std::exp (-t / 0.04);   // a sharp attack: no hit on the edge of firing
            else
                for (int p = 0; p < 24; ++p)
                    v += std::sin (twoPi * hatHz[p] * t + hatPhase[p]) * std::exp (-t / 0.01) / 12.0;
            s[i] += amp * (float) v;
        }
    }
    return s;
}

// The detector's figures come from the music, not from the rate: at 2 and 4 times the rate it
// fires the same hits at the same times, with the same loudness, brightness and strength, and
// its running flux mean is the same.
TEST (OnsetDetector, SameMusicGivesTheSameFiguresAtEveryRate)
{
    for (double baseRate : { 44100.0, 48000.0 })
    {
        Settings s;
        s.thresholdDb = -40.0f;
        s.minIntervalMs = 100.0f;
        s.knee = 0.8f;

        std::vector<Onset> reference;
        float referenceFluxMean = 0.0f;

        for (int factor : { 1, 2, 4 })
        {
            const double rate = baseRate * factor;
            SCOPED_TRACE (rate);
            OnsetDetector d;
            configure (d, rate, s);
            const auto onsets = run (d, sameMusic (rate, 2.0));

            if (factor == 1)
            {
                reference = onsets;
                referenceFluxMean = d.getFluxMean();
                EXPECT_EQ (onsets.size(), 16u);
                continue;
            }

            EXPECT_NEAR (d.getFluxMean(), referenceFluxMean, 0.03f * referenceFluxMean);
            ASSERT_EQ (onsets.size(), reference.size());

            for (size_t k = 0; k < onsets.size(); ++k)
            {
                SCOPED_TRACE (k);
                const double ms = 1000.0 * (onsets[k].sample - onsets[k].peakOffset) / rate;
                const double referenceMs = 1000.0 * (reference[k].sample - reference[k].peakOffset) / baseRate;
                // A hat's two highest peaks can swap with the sampling.
                EXPECT_NEAR (ms, referenceMs, 1.0);
                EXPECT_NEAR (onsets[k].loudness, reference[k].loudness, 0.05f);
                EXPECT_NEAR (onsets[k].brightness, reference[k].brightness, 0.05f);
                EXPECT_NEAR (onsets[k].strength, reference[k].strength, 0.05f);
            }
        }
    }
}

TEST (OnsetDetector, LowBandIgnoresHatsButKeepsKicks)
{
    constexpr double rate = 48000.0;
    const auto starts = kickStarts (rate, 8);

    std::vector<float> kicks ((size_t) (4.5 * rate), 0.0f);
    for (int s : starts)
        addKick (kicks, s, rate, 0.8f);

    std::vector<float> hats (kicks.size(), 0.0f);
    juce::Random random (99);
    for (int h = 0; h < 16; ++h)
        addHat (hats, (int) ((0.125 + 0.25 * h) * rate), rate, 0.7f, random);

    std::vector<float> both (kicks.size());
    for (size_t i = 0; i < both.size(); ++i)
        both[i] = kicks[i] + hats[i];

    Settings lowBand;
    lowBand.hiHz = 150.0f;

    {
        SCOPED_TRACE ("hats, full band");   // the hats are hits in their own right
        OnsetDetector d;
        configure (d, rate, {});
        EXPECT_GE (run (d, hats).size(), 8u);
    }
    {
        SCOPED_TRACE ("hats, 20..150 Hz");
        OnsetDetector d;
        configure (d, rate, lowBand);
        EXPECT_TRUE (run (d, hats).empty());
    }
    {
        SCOPED_TRACE ("kicks and hats, 20..150 Hz");
        OnsetDetector d;
        configure (d, rate, lowBand);
        expectOnePerKick (run (d, both), starts, d.getFftSize());
    }
}

// With the band on bin 0 alone, a constant level gives a known flux at the first analysis,
// so the fixed threshold can be placed at an exact fraction of it.
TEST (OnsetDetector, KneeStrength)
{
    struct Case { float knee; double fluxOverThreshold; bool fires; float strength; };
    const Case cases[] = {
        { 1.0f, 2.0, true, 0.5f },
        { 1.0f, 3.0, true, 1.0f },
        { 1.0f, 8.0, true, 1.0f },
        { 1.0f, 1.01, true, 7.5e-5f },
        { 0.5f, 1.5, true, 0.5f },
        { 0.25f, 1.25, true, 0.5f },
        { 0.0f, 1.01, true, 1.0f },
        { 0.0001f, 1.01, true, 1.0f },   // at the knee floor: off
        { 1.0f, 0.99, false, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "knee " << c.knee << ", flux / threshold " << c.fluxOverThreshold);
        const double flux = firstHopDcMagnitude (0.5f);
        Settings s;
        s.thresholdDb = (float) (20.0 * std::log10 (flux / c.fluxOverThreshold));
        s.sensitivity = 1.0f;   // adaptive part stays far below the fixed one on a first analysis
        s.knee = c.knee;
        s.loHz = 0.0f;
        s.hiHz = 0.0f;

        OnsetDetector d;
        configure (d, 48000.0, s);
        const auto onsets = run (d, std::vector<float> (256, 0.5f));

        ASSERT_EQ (onsets.size(), c.fires ? 1u : 0u);
        if (c.fires)
        {
            EXPECT_NEAR (onsets[0].strength, c.strength, 1.0e-3f);
        }
    }
}

// A rising ramp gives the same flux at every analysis, more than the adaptive threshold asks
// for while the running mean catches up, so only the hold-off spaces the onsets.
TEST (OnsetDetector, HoldOffRoundsUpToWholeHops)
{
    struct Case { float minIntervalMs; int spacing; };
    const Case cases[] = {
        { 0.0f, 256 },
        { 1.0f, 256 },      // 48 samples
        { 5.3333f, 256 },   // 256 samples
        { 5.35f, 512 },     // 257 samples
        { 10.0f, 512 },
        { 100.0f, 4864 },   // 4800 samples: 19 hops
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.minIntervalMs);
        Settings s;
        s.thresholdDb = -200.0f;
        s.sensitivity = 1.0f;
        s.minIntervalMs = c.minIntervalMs;
        s.loHz = 0.0f;
        s.hiHz = 0.0f;

        OnsetDetector d;
        configure (d, 48000.0, s);

        std::vector<float> ramp (256 * 60);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = (float) i * 0.001f;

        const auto onsets = run (d, ramp);
        ASSERT_GE (onsets.size(), 3u);
        EXPECT_EQ (onsets[0].sample, 255);   // the first analysis, never held off
        for (size_t k = 1; k < onsets.size(); ++k)
            EXPECT_EQ (onsets[k].sample - onsets[k - 1].sample, c.spacing) << "onset " << k;
    }
}

// The peak search looks back 12 ms (at least one hop, at most the whole ring) and prefers the
// newest of equals.
TEST (OnsetDetector, PeakOffsetSearchLength)
{
    struct Case { double rate; int peakAge; int expected; };
    const Case cases[] = {
        { 44100.0, 528, 528 }, { 44100.0, 529, 0 },
        { 48000.0, 575, 575 }, { 48000.0, 576, 0 },
        { 96000.0, 1151, 1151 }, { 96000.0, 1152, 0 },
        { 192000.0, 2303, 2303 }, { 192000.0, 2304, 0 },
        { 8000.0, 95, 95 }, { 8000.0, 96, 0 },
        { 22050.0, 263, 263 }, { 22050.0, 264, 0 },
        { 2000.0, 31, 31 }, { 2000.0, 32, 0 },   // 12 ms is shorter than the hop here
        { 48000.0, 100, 100 },   // inside the loud newest hop
        { 48000.0, -1, 0 },      // no larger peak: a flat run, the newest sample wins
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, peak " << c.peakAge << " samples back");
        Settings quiet;
        quiet.thresholdDb = 200.0f;   // nothing fires while the peak goes in
        quiet.sensitivity = 1.0f;

        OnsetDetector d;
        configure (d, c.rate, quiet);

        const int hop = d.getHopSize();
        const int total = 8 * d.getFftSize();
        std::vector<float> signal ((size_t) total, 0.0f);
        for (int i = total - hop; i < total; ++i)
            signal[(size_t) i] = 0.9f;
        if (c.peakAge >= 0)
            signal[(size_t) (total - 1 - c.peakAge)] = -1.0f;

        ASSERT_TRUE (run (d, std::vector<float> (signal.begin(), signal.end() - hop)).empty());

        d.setParameters (-200.0f, 1.0f, 100.0f, 0.0f, 20.0f, 20000.0f);
        const auto onsets = run (d, std::vector<float> (signal.end() - hop, signal.end()));
        ASSERT_EQ (onsets.size(), 1u);
        EXPECT_EQ (onsets[0].peakOffset, c.expected);
    }
}

// The loudness maximum decays once per onset, never with time: a quieter hit after loud ones
// reads below 1, and a long silence before it changes nothing.
TEST (OnsetDetector, LoudnessDecaysOnlyAtOnsets)
{
    constexpr double rate = 48000.0;
    constexpr int spacing = 256 * 94;   // whole hops, so every kick meets the same hop phase

    auto loudnessOfQuietHit = [&] (int silenceHops, float& energyBefore, float& energyAfterSilence)
    {
        std::vector<float> loud ((size_t) spacing * 4, 0.0f);
        for (int k = 0; k < 4; ++k)
            addKick (loud, k * spacing + 1024, rate, 0.9f);

        std::vector<float> quiet ((size_t) spacing, 0.0f);
        addKick (quiet, 1024, rate, 0.3f);

        Settings s;
        s.thresholdDb = -60.0f;
        s.sensitivity = 1.0f;
        s.minIntervalMs = 400.0f;   // one onset per kick, however low the threshold
        OnsetDetector d;
        configure (d, rate, s);

        const auto loudOnsets = run (d, loud);
        EXPECT_EQ (loudOnsets.size(), 4u);
        for (size_t k = 1; k < loudOnsets.size(); ++k)
            EXPECT_NEAR (loudOnsets[k].loudness, 1.0f, 1.0e-6f);   // as loud as the decayed maximum

        energyBefore = d.getEnergyMax();
        run (d, std::vector<float> ((size_t) silenceHops * 256, 0.0f));
        energyAfterSilence = d.getEnergyMax();

        const auto quietOnsets = run (d, quiet);
        EXPECT_EQ (quietOnsets.size(), 1u);
        return quietOnsets.empty() ? -1.0f : quietOnsets[0].loudness;
    };

    float before1 = 0, after1 = 0, before2 = 0, after2 = 0;
    const float soon = loudnessOfQuietHit (0, before1, after1);
    const float late = loudnessOfQuietHit (20 * 188, before2, after2);   // about 20 s of silence

    EXPECT_GT (soon, 0.05f);
    EXPECT_LT (soon, 0.6f);
    EXPECT_EQ (late, soon);
    EXPECT_EQ (after2, before2);
}

TEST (OnsetDetector, BandNarrowerThanOneBinHasBrightnessZero)
{
    for (float edge : { 0.0f, 46.875f, 93.75f })
    {
        SCOPED_TRACE (edge);
        Settings s;
        s.thresholdDb = -80.0f;
        s.loHz = edge;
        s.hiHz = edge;

        OnsetDetector d;
        configure (d, 48000.0, s);
        ASSERT_EQ (d.getLoBin(), d.getHiBin());

        std::vector<float> track (48000, 0.0f);
        addKick (track, 4000, 48000.0, 0.8f);
        const auto onsets = run (d, track);
        ASSERT_FALSE (onsets.empty());
        EXPECT_EQ (onsets[0].brightness, 0.0f);
    }
}

TEST (OnsetDetector, BrightnessFollowsTheSpectralCentroid)
{
    auto brightnessOfTone = [] (double frequency)
    {
        std::vector<float> tone (8192, 0.0f);
        for (size_t i = 2048; i < tone.size(); ++i)
            tone[i] = 0.5f * (float) std::sin (twoPi * frequency * (double) i / 48000.0);

        OnsetDetector d;
        configure (d, 48000.0, {});
        const auto onsets = run (d, tone);
        return onsets.empty() ? -1.0f : onsets[0].brightness;
    };

    const float low = brightnessOfTone (200.0);
    const float high = brightnessOfTone (12000.0);
    EXPECT_GE (low, 0.0f);
    EXPECT_LT (low, 0.1f);
    EXPECT_NEAR (high, 12000.0f / 20000.0f, 0.05f);
}

TEST (OnsetDetector, ResetKeepsSettingsAndClearsState)
{
    OnsetDetector d;
    Settings s;
    s.minIntervalMs = 20.0f;
    s.hiHz = 150.0f;
    configure (d, 48000.0, s);

    std::vector<float> track (48000, 0.0f);
    addKick (track, 2000, 48000.0, 0.8f);
    ASSERT_FALSE (run (d, track).empty());

    d.reset();
    EXPECT_EQ (d.getHiBin(), 4);
    EXPECT_EQ (d.getMinIntervalSamples(), 960);
    EXPECT_EQ (d.getFluxMean(), 0.0f);
    EXPECT_EQ (d.getEnergyMax(), 1.0e-6f);
    EXPECT_EQ (d.getSamplesSinceOnset(), OnsetDetector::freshSamplesSinceOnset);
    EXPECT_EQ (d.getLoudness(), 1.0f);
    EXPECT_EQ (d.getBrightness(), 0.5f);
    EXPECT_EQ (d.getStrength(), 1.0f);
    EXPECT_EQ (d.getPeakOffset(), 0);
    for (float m : d.getPrevMagnitudes())
        ASSERT_EQ (m, 0.0f);
}

// A burst of non-finite input must not leave the running state poisoned: once the burst has
// left the ring, kicks are found again as before.
TEST (OnsetDetector, RecoversFromNonFiniteBurst)
{
    constexpr double rate = 48000.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { const char* name; std::vector<float> burst; int gapAfterBurst; };
    const Case cases[] = {
        { "NaN", std::vector<float> (300, nan), 2000 },
        { "+inf", std::vector<float> (1, inf), 2000 },
        { "mixed", { inf, -inf, nan, 1.0f, inf }, 0 },   // the next kick starts right away
        { "long NaN", std::vector<float> (20000, nan), 1024 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OnsetDetector d;
        configure (d, rate, {});

        std::vector<float> before ((size_t) rate * 2, 0.0f);
        for (int s : kickStarts (rate, 4))
            addKick (before, s, rate, 0.8f);
        ASSERT_EQ (run (d, before).size(), 4u);

        run (d, c.burst);
        EXPECT_TRUE (std::isfinite (d.getFluxMean()));
        EXPECT_TRUE (std::isfinite (d.getEnergyMax()));
        for (float m : d.getPrevMagnitudes())
            ASSERT_TRUE (std::isfinite (m));

        std::vector<float> after ((size_t) (c.gapAfterBurst + rate * 2), 0.0f);
        std::vector<int> starts;
        for (int s : kickStarts (rate, 4))
        {
            starts.push_back (c.gapAfterBurst + s - (int) (0.25 * rate));
            addKick (after, starts.back(), rate, 0.8f);
        }

        const auto onsets = run (d, after);
        ASSERT_EQ (onsets.size(), starts.size());
        // The first kick may wait for the burst to leave the ring, but no longer than that.
        EXPECT_LT (onsets[0].sample, std::max (starts[0], d.getFftSize()) + d.getFftSize());
        for (size_t k = 1; k < starts.size(); ++k)
        {
            EXPECT_GE (onsets[k].sample, starts[k]);
            EXPECT_LT (onsets[k].sample, starts[k] + d.getFftSize());
        }
    }
}

// Consecutive hops overlap in their peak searches, and a hit raises the flux until it reaches
// the middle of the frame, so it can be found on several hops. Each hit is one onset, at its
// own peak, whatever the hold-off: isolated clicks give the onsets of a 100 ms hold-off, a
// drum's body may add onsets of its own later peaks but never repeats one, and distinct
// clicks closer than the frame still both fire.
TEST (OnsetDetector, EachHitFiresOnceAtAnyHoldOff)
{
    constexpr double rate = 48000.0;
    juce::Random random (3);

    struct Case { const char* name; std::vector<float> signal; std::vector<int> peaks; };
    std::vector<Case> cases;

    {
        Case clicks { "clicks", std::vector<float> ((size_t) (2.0 * rate), 0.0f), {} };
        for (int k = 0; k < 6; ++k)
        {
            clicks.peaks.push_back (2000 + k * 14976);   // every 312 ms
            clicks.signal[(size_t) clicks.peaks.back()] = 0.8f;
        }
        cases.push_back (clicks);
    }
    {
        Case pair { "close pair", std::vector<float> ((size_t) rate, 0.0f), { 10000, 10300 } };
        for (const int at : pair.peaks)
            pair.signal[(size_t) at] = 0.8f;
        cases.push_back (pair);
    }
    {
        Case drums { "kicks and hats", std::vector<float> ((size_t) (2.0 * rate), 0.0f), {} };
        for (const int start : kickStarts (rate, 4))
            addKick (drums.signal, start, rate, 0.9f);
        for (int k = 0; k < 3; ++k)
            addHat (drums.signal, (int) ((0.5 + 0.5 * k) * rate), rate, 0.8f, random);
        cases.push_back (drums);
    }

    const auto peaksFound = [] (const std::vector<float>& signal, float minIntervalMs)
    {
        Settings s;
        s.minIntervalMs = minIntervalMs;
        OnsetDetector d;
        configure (d, rate, s);

        std::vector<int> peaks;
        for (const auto& onset : run (d, signal))
            peaks.push_back (onset.sample - onset.peakOffset);
        return peaks;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto spaced = peaksFound (c.signal, 100.0f);
        if (c.name != std::string ("close pair"))
        {
            EXPECT_EQ (spaced.size(), c.name == std::string ("clicks") ? c.peaks.size() : 7u);
        }

        for (const float minIntervalMs : { 0.0f, 1.0f, 5.0f })
        {
            SCOPED_TRACE (testing::Message() << "hold-off " << minIntervalMs << " ms");
            const auto dense = peaksFound (c.signal, minIntervalMs);

            for (size_t k = 1; k < dense.size(); ++k)
                EXPECT_GT (dense[k], dense[k - 1]) << "onset " << k;

            if (! c.peaks.empty())
            {
                EXPECT_EQ (dense, c.peaks);
            }

            for (const int peak : spaced)
                EXPECT_NE (std::find (dense.begin(), dense.end(), peak), dense.end()) << "peak at " << peak;
        }
    }
}
