#include "engine/dsp/BandFilter.h"
#include "engine/dsp/ReverseSwell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
int nearest (double x) { return (int) std::round (x); }

struct Settings
{
    float enable = 1.0f, preset = 0.0f, length = 500.0f, reverb = 0.3f, mix = 1.0f;
    float loHz = 20.0f, hiHz = 20000.0f, mode = 0.0f, color = 0.0f, harmony = 0.0f;
    float probability = 1.0f, mutation = 0.0f, dynamics = 0.0f;
};

// A prepared module with a look-ahead history of digital silence and one input block.
struct Rig
{
    explicit Rig (double rate = 48000.0, int channels = 2, int blockSize = 512, int historyChannels = -1)
        : sampleRate (rate)
    {
        swell.prepare (rate, channels);
        history.prepare (historyChannels < 0 ? channels : historyChannels, nearest (1.5 * rate));
        block.setSize (channels, blockSize);
        block.clear();
        swell.getRandom().setSeed (1234);
        apply();
    }

    void apply()
    {
        swell.setParameters (s.enable, s.preset, s.length, s.reverb, s.mix, s.loHz, s.hiHz, s.mode, s.color,
                             s.harmony, s.probability, s.mutation, s.dynamics, held);
    }

    // A decaying noise burst from onsetPos to the end of the block.
    void hitAt (int onsetPos, float amplitude = 0.8f)
    {
        juce::Random noise (99);
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = onsetPos; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, amplitude * (2.0f * noise.nextFloat() - 1.0f) * std::exp ((float) (onsetPos - i) / 300.0f));
    }

    void trigger (int onsetPos, int latency, float loudness = 1.0f, float brightness = 0.5f, float strength = 1.0f)
    {
        swell.trigger (onsetPos, latency, block.getNumSamples(), loudness, brightness, strength, history, block);
    }

    std::vector<float> voiceSamples (int voice, int ch) const
    {
        const auto& v = swell.getVoice (voice);
        return { v.samples[(size_t) ch].begin(), v.samples[(size_t) ch].begin() + v.length };
    }

    // The voices mixed into silent blocks, concatenated.
    std::vector<float> playOut (int total, int blockSize, int ch = 0)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (swell.getNumChannels(), blockSize);
        while ((int) out.size() < total)
        {
            buffer.clear();
            swell.mixVoices (buffer);
            for (int i = 0; i < blockSize; ++i)
                out.push_back (buffer.getSample (ch, i));
        }
        out.resize ((size_t) total);
        return out;
    }

    bool allIdle() const
    {
        for (int i = 0; i < ReverseSwell::numVoices; ++i)
            if (! swell.getVoice (i).isFree())
                return false;
        return true;
    }

    double sampleRate;
    Settings s;
    std::array<bool, 128> held {};
    ReverseSwell swell;
    LatencyDelayLine history;
    juce::AudioBuffer<float> block;
};

double energy (const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x) sum += (double) v * v;
    return sum;
}

bool allFinite (const std::vector<float>& x)
{
    for (float v : x)
        if (! std::isfinite (v))
            return false;
    return true;
}

// Two one-poles whose coefficient moves from the cutoff fc0 to 18 kHz over the swell.
std::vector<float> referenceSweep (std::vector<float> x, double fc0, double rate)
{
    const double c0 = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * fc0 / rate);
    const double c1 = 1.0 - std::exp (-2.0 * juce::MathConstants<double>::pi * std::min (18000.0, 0.49 * rate) / rate);
    double s1 = 0.0, s2 = 0.0;
    const auto n = x.size();
    for (size_t s = 0; s < n; ++s)
    {
        const double coef = c0 + (c1 - c0) * (double) s / (double) std::max<size_t> (n - 1, 1);
        s1 += (x[s] - s1) * coef;
        s2 += (s1 - s2) * coef;
        x[s] = (float) s2;
    }
    return x;
}

void expectClose (const std::vector<float>& actual, const std::vector<float>& expected, double tolerance)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], tolerance) << "sample " << i;
}
} // namespace

TEST (ReverseSwell, TriggerBeforePrepareStartsNothing)
{
    ReverseSwell swell;
    swell.getRandom().setSeed (3);
    std::array<bool, 128> held {};
    swell.setParameters (1.0f, 0.0f, 500.0f, 0.3f, 1.0f, 20.0f, 20000.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f, held);

    LatencyDelayLine history;
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    block.setSample (0, 10, 1.0f);
    swell.trigger (10, 12000, 256, 1.0f, 0.5f, 1.0f, history, block);

    for (int i = 0; i < ReverseSwell::numVoices; ++i)
        EXPECT_TRUE (swell.getVoice (i).isFree());

    juce::AudioBuffer<float> out (2, 256);
    out.clear();
    swell.mixVoices (out);
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (swell.getRandom().nextInt(), juce::Random (3).nextInt());
}

TEST (ReverseSwell, SwellNeverOutlastsTheLookAhead)
{
    struct Case { float lengthMs; int latency; float brightness; float dynamics; int expected; };
    const Case cases[] = {
        { 1400.0f, 12000, 0.5f, 0.0f, 12000 },     // 250 ms look-ahead caps a 1.4 s swell
        { 1400.0f, 72000, 0.5f, 0.0f, 67200 },
        { 500.0f, 72000, 0.5f, 1.0f, 24000 },
        { 500.0f, 72000, 0.0f, 1.0f, 33600 },      // dark hits stretch the swell
        { 500.0f, 72000, 1.0f, 1.0f, 14400 },      // bright ones shorten it
        { 1400.0f, 200000, 0.0f, 1.0f, 94080 },
        { 50.0f, 72000, 0.5f, 0.0f, 4800 },        // below the range: 100 ms
        { 9000.0f, 200000, 0.5f, 0.0f, 67200 },    // above: 1400 ms
        { 500.0f, 0, 0.5f, 0.0f, 1 },
        { 500.0f, 1, 0.5f, 0.0f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.lengthMs << " ms, latency " << c.latency);
        Rig rig;
        rig.s.length = c.lengthMs;
        rig.s.dynamics = c.dynamics;
        rig.apply();
        rig.hitAt (0);
        rig.trigger (0, c.latency, 1.0f, c.brightness);

        const auto& v = rig.swell.getVoice (0);
        EXPECT_EQ (v.capacity, 96000);
        EXPECT_EQ (v.length, c.expected);
        EXPECT_LE (v.length, std::max (c.latency, 1));
        EXPECT_FALSE (v.active);
        EXPECT_EQ (v.position, 0);
        EXPECT_EQ (v.startDelay, std::max (0, c.latency - c.expected));
    }
}

// The output lags the input by the latency, so the swell's last sample has to land on the
// output sample just before the one that carries the hit.
TEST (ReverseSwell, SwellEndsOnTheSampleBeforeTheHit)
{
    struct Case { float mode; int onsetPos; int latency; int blockSize; };
    const Case cases[] = {
        { 0.0f, 100, 12000, 512 },
        { 1.0f, 30, 12000, 64 },
        { 1.0f, 0, 30000, 1000 },
        { 0.0f, 511, 4000, 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " onset " << c.onsetPos << " latency " << c.latency);
        Rig rig (48000.0, 2, c.blockSize);
        rig.s.mode = c.mode;
        rig.apply();
        rig.hitAt (c.onsetPos);
        rig.trigger (c.onsetPos, c.latency);

        const int len = rig.swell.getVoice (0).length;
        ASSERT_EQ (len, std::min (24000, c.latency));
        const int start = c.latency + c.onsetPos - len;
        EXPECT_EQ (rig.swell.getVoice (0).startDelay, start);

        const auto swell0 = rig.voiceSamples (0, 0);
        ASSERT_GT (energy (swell0), 0.0);

        // Mix is applied at playback, so a later change reaches a swell already rendered.
        rig.s.mix = 0.5f;
        rig.apply();

        const int total = c.latency + c.onsetPos + 3000;
        const auto out = rig.playOut (total, c.blockSize);

        for (int m = 0; m < total; ++m)
        {
            const float expected = (m >= start && m < start + len) ? swell0[(size_t) (m - start)] * 0.5f : 0.0f;
            ASSERT_EQ (out[(size_t) m], expected) << "output sample " << m;
        }
        EXPECT_EQ (start + len - 1, c.onsetPos + c.latency - 1);
        EXPECT_TRUE (rig.allIdle());
    }
}

TEST (ReverseSwell, ReverbSwellEndsInTheReverbsSilence)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        Rig rig (rate);
        rig.hitAt (40);
        const int latency = nearest (0.25 * rate);
        rig.trigger (40, latency);

        const int silent[2] = { nearest (1116.0 * rate / 44100.0), nearest (1139.0 * rate / 44100.0) };

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto x = rig.voiceSamples (0, ch);
            const int len = (int) x.size();
            for (int s = len - silent[ch]; s < len; ++s)
                ASSERT_EQ (x[(size_t) s], 0.0f) << "channel " << ch << " sample " << s;

            const std::vector<float> before (x.end() - silent[ch] - 50, x.end() - silent[ch]);
            EXPECT_GT (energy (before), 0.0) << "channel " << ch;
        }
    }
}

// The capture window holds the hit, so even after digital silence there is something to swell.
// The freeze is made from the hit on, at the loudness of that part: with a short block most
// of the window lies in the silence before the hit.
TEST (ReverseSwell, HitAfterSilenceGivesAnAudibleSwell)
{
    struct Case { float mode; int blockSize; int onsetPos; };
    const Case cases[] = {
        { 0.0f, 512, 0 }, { 0.0f, 512, 200 }, { 0.0f, 512, 511 }, { 0.0f, 4096, 100 },
        { 1.0f, 512, 0 }, { 1.0f, 512, 200 }, { 1.0f, 512, 500 }, { 1.0f, 4096, 100 },
    };
    constexpr int n = 2880;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " block " << c.blockSize << " onset " << c.onsetPos);
        Rig rig (48000.0, 2, c.blockSize);
        rig.s.mode = c.mode;
        rig.apply();
        rig.hitAt (c.onsetPos);
        rig.trigger (c.onsetPos, 12000);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto x = rig.voiceSamples (0, ch);
            EXPECT_TRUE (allFinite (x));
            EXPECT_GT (energy (x) / (double) x.size(), 1.0e-8);
        }

        if (c.mode > 0.5f)
        {
            const int hitSamples = std::min (n, c.blockSize - c.onsetPos);
            double hitEnergy = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = c.onsetPos; i < c.onsetPos + hitSamples; ++i)
                    hitEnergy += (double) rig.block.getSample (ch, i) * rig.block.getSample (ch, i);

            const auto& raw = rig.swell.getWorkBuffer (0);
            const std::vector<float> render (raw.begin(), raw.begin() + 12000);
            EXPECT_NEAR (std::sqrt (energy (render) / 12000.0), std::sqrt (hitEnergy / (2.0 * hitSamples)),
                         0.03 * std::sqrt (hitEnergy / (2.0 * hitSamples)));
        }
    }
}

TEST (ReverseSwell, CaptureWindowEndsAfterTheHitOrAtTheBlockEnd)
{
    struct Case { int blockSize; int onsetPos; int historyChannels; };
    const Case cases[] = {
        { 4096, 100, 2 },    // wholly inside the block, starting at the hit
        { 4096, 3000, 2 },   // cut at the block end, the rest from earlier in the block
        { 512, 200, 2 },     // mostly from the history
        { 0, 0, 2 },         // an empty block: all history
        { 512, 200, 1 },     // the history lacks the second channel
    };
    constexpr int historyFill = 4000;
    constexpr int n = 2880;   // 60 ms at 48 kHz

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "block " << c.blockSize << " onset " << c.onsetPos);
        Rig rig (48000.0, 2, c.blockSize, c.historyChannels);

        juce::AudioBuffer<float> past (c.historyChannels, historyFill);
        for (int ch = 0; ch < c.historyChannels; ++ch)
            for (int t = 0; t < historyFill; ++t)
                past.setSample (ch, t, (float) ((ch + 1) * 10000 + t));
        rig.history.process (past);

        for (int ch = 0; ch < 2; ++ch)
            for (int q = 0; q < c.blockSize; ++q)
                rig.block.setSample (ch, q, (float) (ch == 0 ? q + 1 : -(q + 1)));

        rig.trigger (c.onsetPos, 24000);

        const int end = std::min (c.onsetPos + n, c.blockSize);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& captured = rig.swell.getCaptureBuffer (ch);
            for (int j = 0; j < n; ++j)
            {
                const int q = end - n + j;
                float expected;
                if (q >= 0)
                    expected = (float) (ch == 0 ? q + 1 : -(q + 1));
                else
                    expected = ch < c.historyChannels ? (float) ((ch + 1) * 10000 + historyFill + q) : 0.0f;
                ASSERT_EQ (captured[(size_t) j], expected) << "channel " << ch << " entry " << j;
            }
        }
    }
}

// A non-finite input sample counts as silence; nothing non-finite reaches a swell, and the
// next swell is as if it had never happened.
TEST (ReverseSwell, NonFiniteInputIsTreatedAsSilence)
{
    for (float mode : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (mode);
        Rig poisoned, clean;
        for (auto* rig : { &poisoned, &clean })
        {
            rig->s.mode = mode;
            rig->apply();
            rig->hitAt (100);
        }

        const float bad[] = { NAN, INFINITY, -INFINITY };
        for (int i = 0; i < 3; ++i)
        {
            poisoned.block.setSample (0, 110 + 10 * i, bad[i]);
            poisoned.block.setSample (1, 400, bad[i]);
            clean.block.setSample (0, 110 + 10 * i, 0.0f);
            clean.block.setSample (1, 400, 0.0f);
        }

        poisoned.trigger (100, 12000);
        clean.trigger (100, 12000);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto x = poisoned.voiceSamples (0, ch);
            ASSERT_TRUE (allFinite (x));
            EXPECT_GT (energy (x), 0.0);
            EXPECT_EQ (x, clean.voiceSamples (0, ch));
        }

        // The following swell from clean input matches that of a module that never saw the bad one.
        Rig fresh;
        fresh.s.mode = mode;
        fresh.apply();
        fresh.hitAt (100);
        fresh.swell.getRandom().setSeed (55);
        poisoned.swell.getRandom().setSeed (55);
        poisoned.hitAt (100);
        poisoned.trigger (100, 12000);
        fresh.trigger (100, 12000);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (poisoned.voiceSamples (1, ch), fresh.voiceSamples (0, ch));
    }
}

// Finite but absurd input or hit measures must not leave a non-finite swell in a voice.
TEST (ReverseSwell, NoSwellIsEverNonFinite)
{
    struct Case { float mode; float level; float loudness; };
    const Case cases[] = {
        { 0.0f, 3.0e38f, 1.0f }, { 1.0f, 3.0e38f, 1.0f }, { 0.0f, 0.5f, NAN }, { 1.0f, 0.5f, INFINITY },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " level " << c.level << " loudness " << c.loudness);
        Rig rig;
        rig.s.mode = c.mode;
        rig.s.dynamics = 1.0f;
        rig.apply();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                rig.block.setSample (ch, i, i % 2 == 0 ? c.level : -c.level);

        rig.trigger (0, 12000, c.loudness);

        const auto& v = rig.swell.getVoice (0);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (allFinite (rig.voiceSamples (0, ch)));

        const auto out = rig.playOut (13000, 512);
        EXPECT_TRUE (allFinite (out));
        EXPECT_TRUE (v.isFree());
    }
}

TEST (ReverseSwell, BusyPoolStealsTheVoiceWithTheMostTimeLeft)
{
    // 100 ms swells at 48 kHz: 4800 samples.
    {
        Rig rig;
        rig.s.length = 100.0f;
        rig.apply();
        rig.hitAt (0);

        const int onsets[] = { 10, 50, 30, 50, 20, 0, 40, 5 };
        for (int i = 0; i < 8; ++i)
        {
            rig.trigger (onsets[i], 12000);
            ASSERT_EQ (rig.swell.getVoice (i).startDelay, 7200 + onsets[i]) << "free voices go lowest first";
        }

        rig.trigger (7, 12000);   // ties between voices 1 and 3: the lower index goes
        EXPECT_EQ (rig.swell.getVoice (1).startDelay, 7207);
        EXPECT_EQ (rig.swell.getVoice (3).startDelay, 7250);

        rig.trigger (8, 12000);
        EXPECT_EQ (rig.swell.getVoice (3).startDelay, 7208);
    }

    // A playing voice competes with its remaining length.
    {
        Rig rig;
        rig.s.length = 100.0f;
        rig.apply();
        rig.hitAt (0);

        rig.trigger (0, 4800);   // starts at once
        for (int i = 1; i < 8; ++i)
            rig.trigger (0, 5800);   // pending for 1000 samples

        rig.playOut (512, 512);
        ASSERT_TRUE (rig.swell.getVoice (0).active);
        ASSERT_EQ (rig.swell.getVoice (0).position, 512);   // 4288 left, the others wait 488

        rig.trigger (3, 12000);
        const auto& stolen = rig.swell.getVoice (0);
        EXPECT_FALSE (stolen.active);
        EXPECT_EQ (stolen.position, 0);
        EXPECT_EQ (stolen.startDelay, 7203);
        for (int i = 1; i < 8; ++i)
            EXPECT_EQ (rig.swell.getVoice (i).startDelay, 488);
    }
}

TEST (ReverseSwell, OffOrSilentModuleStartsNothingAndHoldsPendingSwells)
{
    struct Case { float enable; float mix; };
    const Case cases[] = { { 0.0f, 1.0f }, { 1.0f, 0.00009f }, { 1.0f, 0.0f }, { 0.3f, 0.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "enable " << c.enable << " mix " << c.mix);
        Rig rig;
        rig.s.length = 100.0f;
        rig.hitAt (0);

        // No swell and no draw, though both draws would be due.
        rig.s.enable = c.enable;
        rig.s.mix = c.mix;
        rig.s.probability = 0.5f;
        rig.s.mutation = 0.5f;
        rig.apply();
        for (int i = 0; i < 5; ++i)
            rig.trigger (0, 12000);
        EXPECT_TRUE (rig.allIdle());
        EXPECT_EQ (rig.swell.getRandom().nextInt(), juce::Random (1234).nextInt());

        // One playing swell and one pending.
        rig.s = Settings();
        rig.s.length = 100.0f;
        rig.apply();
        rig.trigger (0, 4800);
        rig.trigger (0, 12000);
        const auto pendingSwell = rig.voiceSamples (1, 0);
        rig.playOut (512, 512);
        ASSERT_TRUE (rig.swell.getVoice (0).active);
        ASSERT_EQ (rig.swell.getVoice (1).startDelay, 7200 - 512);

        rig.s.enable = c.enable;
        rig.s.mix = c.mix;
        rig.apply();

        const auto silent = rig.playOut (512 * 20, 512);
        EXPECT_EQ (energy (silent), 0.0);
        EXPECT_TRUE (rig.swell.getVoice (0).isFree());
        EXPECT_FALSE (rig.swell.getVoice (1).active);
        EXPECT_EQ (rig.swell.getVoice (1).startDelay, 0);

        // Back on: the overdue swell starts at the top of the first block.
        rig.s.enable = 1.0f;
        rig.s.mix = 1.0f;
        rig.apply();
        const auto resumed = rig.playOut (4800, 512);
        EXPECT_EQ (resumed, pendingSwell);
        EXPECT_TRUE (rig.allIdle());
    }

    // The floor itself still plays.
    Rig rig;
    rig.s.mix = 0.0001f;
    rig.apply();
    rig.hitAt (0);
    rig.trigger (0, 12000);
    EXPECT_FALSE (rig.swell.getVoice (0).isFree());
}

// The gate draws only when the probability is below 1, the gain only when mutation is above
// 0, both from the module's own generator, in that order.
TEST (ReverseSwell, DrawsOnlyWhatTheSettingsNeed)
{
    struct Case { float probability; float mutation; };
    const Case cases[] = { { 1.0f, 0.0f }, { 0.5f, 0.0f }, { 1.0f, 0.5f }, { 0.5f, 0.5f }, { 0.0f, 1.0f }, { 0.999f, 0.3f } };

    for (const auto& c : cases)
    {
        int fired = 0;

        for (juce::int64 seed = 1; seed <= 12; ++seed)
        {
            SCOPED_TRACE (testing::Message() << "probability " << c.probability << " mutation " << c.mutation << " seed " << seed);
            Rig rig, plain;
            for (auto* r : { &rig, &plain })
            {
                r->s.probability = c.probability;
                r->s.mutation = r == &rig ? c.mutation : 0.0f;
                r->s.probability = r == &rig ? c.probability : 1.0f;
                r->apply();
                r->hitAt (0);
            }

            rig.swell.getRandom().setSeed (seed);
            rig.trigger (0, 12000);
            plain.trigger (0, 12000);

            juce::Random reference (seed);
            bool expectFire = true;
            if (c.probability < 1.0f)
                expectFire = reference.nextFloat() < c.probability;
            float m = 1.0f;
            if (expectFire && c.mutation > 0.0f)
                m = 1.0f + (2.0f * reference.nextFloat() - 1.0f) * c.mutation * 0.4f;

            EXPECT_EQ (rig.swell.getRandom().nextInt(), reference.nextInt());
            ASSERT_EQ (! rig.swell.getVoice (0).isFree(), expectFire);

            if (expectFire)
            {
                ++fired;
                const auto mutated = rig.voiceSamples (0, 0);
                const auto reference0 = plain.voiceSamples (0, 0);
                for (size_t s = 0; s < mutated.size(); ++s)
                    ASSERT_NEAR (mutated[s], reference0[s] * m, 1.0e-6f * std::abs (reference0[s]) + 1.0e-12f);
            }
        }

        if (c.probability == 0.0f) { EXPECT_EQ (fired, 0); }
        if (c.probability == 1.0f) { EXPECT_EQ (fired, 12); }
    }
}

TEST (ReverseSwell, GainFollowsLoudnessAndStrength)
{
    struct Case { float loudness; float dynamics; float strength; float gain; };
    const Case cases[] = { { 2.0f, 0.5f, 0.8f, 1.2f }, { 0.5f, 1.0f, 1.0f, 0.5f }, { 3.0f, 0.0f, 0.5f, 0.5f } };

    Rig plain;
    plain.hitAt (0);
    plain.trigger (0, 12000);
    const auto unity = plain.voiceSamples (0, 1);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gain);
        Rig rig;
        rig.s.dynamics = c.dynamics;
        rig.apply();
        rig.hitAt (0);
        rig.trigger (0, 12000, c.loudness, 0.5f, c.strength);   // mid brightness keeps the length

        const auto x = rig.voiceSamples (0, 1);
        ASSERT_EQ (x.size(), unity.size());
        for (size_t s = 0; s < x.size(); ++s)
            ASSERT_NEAR (x[s], unity[s] * c.gain, 1.0e-6f * std::abs (unity[s]) + 1.0e-12f);
    }
}

TEST (ReverseSwell, ColourSweepOpensTowardsTheHit)
{
    Rig plain;
    plain.hitAt (0);
    plain.trigger (0, 12000);

    struct Case { float color; float loHz; float hiHz; double startHz; };   // startHz 0: no sweep
    const Case cases[] = {
        { 0.005f, 20.0f, 20000.0f, 0.0 },
        { 0.01f, 20.0f, 20000.0f, 0.0 },
        { 1.0f, 20.0f, 20000.0f, 200.0 },
        { 0.5f, 20.0f, 20000.0f, std::sqrt (200.0 * 18000.0) },
        { 0.7f, 200.0f, 2000.0f, std::exp (std::log (200.0) * 0.7 + std::log (18000.0) * 0.3) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.color);
        Rig rig;
        rig.s.color = c.color;
        rig.s.loHz = c.loHz;
        rig.s.hiHz = c.hiHz;
        rig.apply();
        rig.hitAt (0);
        rig.trigger (0, 12000);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto expected = plain.voiceSamples (0, ch);
            BandFilter band (48000.0);
            band.setBand (c.loHz, c.hiHz);
            if (band.isActive())
                for (auto& v : expected)
                    v = band.processSample (v);

            if (c.startHz > 0.0)
                expected = referenceSweep (expected, c.startHz, 48000.0);

            const auto x = rig.voiceSamples (0, ch);
            if (c.startHz > 0.0)
                expectClose (x, expected, 1.0e-5);
            else
                EXPECT_EQ (x, expected);
        }
    }
}

// Each channel of each swell gets a filter of its own, so nothing carries over between them.
TEST (ReverseSwell, TargetBandFiltersEachSwellAfresh)
{
    Rig plain;
    plain.hitAt (0);
    plain.trigger (0, 12000);

    struct Case { float lo; float hi; bool filters; };
    const Case cases[] = {
        { 20.0f, 20000.0f, false }, { 25.0f, 19000.0f, false }, { 19000.0f, 25.0f, false },
        { 20.0f, 18000.0f, true }, { 2000.0f, 200.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.lo << ".." << c.hi);
        Rig rig;
        rig.s.loHz = c.lo;
        rig.s.hiHz = c.hi;
        rig.apply();
        rig.hitAt (0);
        rig.trigger (0, 12000);
        rig.trigger (0, 12000);

        for (int ch = 0; ch < 2; ++ch)
        {
            auto expected = plain.voiceSamples (0, ch);
            if (c.filters)
            {
                BandFilter band (48000.0);
                band.setBand (c.lo, c.hi);
                for (auto& v : expected)
                    v = band.processSample (v);
            }

            for (int voice = 0; voice < 2; ++voice)
                EXPECT_EQ (rig.voiceSamples (voice, ch), expected) << "voice " << voice << " channel " << ch;
        }
    }
}

TEST (ReverseSwell, TemplateTables)
{
    struct Case { int choice; int index; float value; };
    const auto a = [] (int i) { return (float) i / 1023.0f; };
    const Case cases[] = {
        { 0, 0, 0.0f }, { 0, 1023, 1.0f }, { 0, 341, 0.25f },
        { 1, 512, a (512) * a (512) }, { 1, 1023, 1.0f },
        { 2, 0, 0.0f }, { 2, 1023, 1.0f }, { 2, 400, (std::exp (3.0f * a (400)) - 1.0f) / (std::exp (3.0f) - 1.0f) },
        { 3, 716, a (716) * 0.3f / 0.7f }, { 3, 1023, 1.0f }, { 3, 900, (a (900) - 0.7f) * 0.7f / 0.3f + 0.3f },
        { 4, 1023, 0.0f }, { 4, 85, a (85) * (1.0f - std::cos (6.0f * juce::MathConstants<float>::pi * a (85))) * 0.5f },
        { 5, 511, 0.0f }, { 5, 512, 1.0f },
        { 6, 300, a (300) }, { -1, 700, a (700) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "template " << c.choice << " entry " << c.index);
        ReverseSwell swell;
        swell.loadCurvePreset (c.choice);
        EXPECT_NEAR (swell.getCurveTable()[c.index], c.value, 2.0e-3f);

        for (int i = 0; i < 1024; ++i)
        {
            ASSERT_GE (swell.getCurveTable()[i], 0.0f);
            ASSERT_LE (swell.getCurveTable()[i], 1.0f);
        }
    }

    ReverseSwell fresh, bloom;
    bloom.loadCurvePreset (0);
    EXPECT_EQ (fresh.getLoadedCurvePreset(), 0);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (fresh.getCurveTable()[i], bloom.getCurveTable()[i]);
}

TEST (ReverseSwell, InstalledTableStaysUntilTheTemplateChoiceChanges)
{
    const auto tableOf = [] (float v) { std::array<float, 1024> t; t.fill (v); return t; };
    const auto isConstant = [] (const float* table, float v)
    {
        for (int i = 0; i < 1024; ++i)
            if (table[i] != v) return false;
        return true;
    };
    const auto isTemplate = [] (const float* table, int choice)
    {
        ReverseSwell reference;
        reference.loadCurvePreset (choice);
        for (int i = 0; i < 1024; ++i)
            if (table[i] != reference.getCurveTable()[i]) return false;
        return true;
    };

    Rig rig;
    rig.s.preset = 3.0f;
    rig.apply();
    ASSERT_TRUE (isTemplate (rig.swell.getCurveTable(), 3));

    const auto quarter = tableOf (0.25f), half = tableOf (0.5f), full = tableOf (1.0f);
    rig.swell.installCurveTable (quarter.data(), 3);
    EXPECT_TRUE (isTemplate (rig.swell.getCurveTable(), 3)) << "takes effect with the next block's settings";

    rig.apply();
    EXPECT_TRUE (isConstant (rig.swell.getCurveTable(), 0.25f));
    EXPECT_EQ (rig.swell.getLoadedCurvePreset(), 3);

    for (int block = 0; block < 3; ++block)
        rig.apply();
    EXPECT_TRUE (isConstant (rig.swell.getCurveTable(), 0.25f));

    rig.s.preset = 4.7f;
    rig.apply();
    EXPECT_TRUE (isTemplate (rig.swell.getCurveTable(), 4));
    EXPECT_EQ (rig.swell.getLoadedCurvePreset(), 4);

    // Installed with a choice the parameter no longer has: the template wins at once.
    rig.swell.installCurveTable (quarter.data(), 2);
    rig.apply();
    EXPECT_TRUE (isTemplate (rig.swell.getCurveTable(), 4));

    // The later of two installs wins, and it shapes the swells.
    rig.swell.installCurveTable (quarter.data(), 4);
    rig.swell.installCurveTable (full.data(), 4);
    rig.apply();
    ASSERT_TRUE (isConstant (rig.swell.getCurveTable(), 1.0f));
    rig.hitAt (0);
    rig.trigger (0, 12000);

    rig.swell.installCurveTable (half.data(), 4);
    rig.apply();
    rig.trigger (0, 12000);

    const auto whole = rig.voiceSamples (0, 0), halved = rig.voiceSamples (1, 0);
    ASSERT_GT (energy (whole), 0.0);
    for (size_t s = 0; s < whole.size(); ++s)
        ASSERT_NEAR (halved[s], whole[s] * 0.5f, 1.0e-6f * std::abs (whole[s]));

    // Out-of-range choices clamp to the templates.
    rig.s.preset = 99.0f;
    rig.apply();
    EXPECT_EQ (rig.swell.getLoadedCurvePreset(), 5);
    rig.s.preset = -3.0f;
    rig.apply();
    EXPECT_EQ (rig.swell.getLoadedCurvePreset(), 0);
}

// With the processor's template generation, an install stays in force until a template is
// chosen again, even the same one; template tables given before processing replace the
// start-up ones.
TEST (ReverseSwell, GenerationDecidesBetweenAnInstallAndTheTemplate)
{
    std::array<float, 1024> given, drawn;
    given.fill (0.75f);
    drawn.fill (0.125f);

    Rig rig;
    rig.swell.setTemplateTable (2, given.data());
    rig.swell.setTemplateTable (9, drawn.data());   // no such template: ignored
    rig.s.preset = 2.0f;

    rig.swell.setTemplateGeneration (1);
    rig.apply();
    EXPECT_EQ (rig.swell.getCurveTable()[500], 0.75f);

    rig.swell.installCurveTable (drawn.data(), 1);
    rig.apply();
    EXPECT_EQ (rig.swell.getCurveTable()[500], 0.125f);

    // The same template chosen again: a new generation, the template's table.
    rig.swell.setTemplateGeneration (2);
    rig.apply();
    EXPECT_EQ (rig.swell.getCurveTable()[500], 0.75f);

    // An install made under an older generation never comes into force.
    rig.swell.installCurveTable (drawn.data(), 1);
    rig.apply();
    EXPECT_EQ (rig.swell.getCurveTable()[500], 0.75f);

    // One made under a generation this block has not seen yet waits for that block.
    rig.swell.installCurveTable (drawn.data(), 3);
    rig.apply();
    EXPECT_EQ (rig.swell.getCurveTable()[500], 0.75f);
    rig.swell.setTemplateGeneration (3);
    rig.apply();
    EXPECT_EQ (rig.swell.getCurveTable()[500], 0.125f);
}

TEST (ReverseSwell, PlayedChordFollowsTheHeldNotes)
{
    Rig rig;
    rig.s.harmony = 8.0f;
    rig.held[48] = rig.held[52] = rig.held[55] = true;
    rig.apply();
    ASSERT_EQ (rig.swell.getIntervalCount(), 3);
    EXPECT_EQ (rig.swell.getIntervals()[1], 4.0f);
    EXPECT_EQ (rig.swell.getIntervals()[2], 7.0f);

    rig.held = {};
    rig.apply();
    EXPECT_EQ (rig.swell.getIntervalCount(), 1);
    EXPECT_EQ (rig.swell.getIntervals()[0], 0.0f);
}

TEST (ReverseSwell, MixesOnlyTheChannelsBothSidesHave)
{
    // Stereo module into a mono output.
    {
        Rig rig;
        rig.hitAt (0);
        rig.trigger (0, 4000);
        const auto left = rig.voiceSamples (0, 0);
        ASSERT_GT (energy (left), 0.0);

        juce::AudioBuffer<float> mono (1, 4096);
        mono.clear();
        rig.swell.mixVoices (mono);
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (mono.getSample (0, i), left[(size_t) i]);
    }

    // Mono module into a stereo output.
    {
        Rig rig (48000.0, 1);
        rig.hitAt (0);
        rig.trigger (0, 4000);

        juce::AudioBuffer<float> stereo (2, 4096);
        stereo.clear();
        rig.swell.mixVoices (stereo);
        EXPECT_GT (stereo.getMagnitude (0, 0, 4096), 0.0f);
        EXPECT_EQ (stereo.getMagnitude (1, 0, 4096), 0.0f);
    }
}
