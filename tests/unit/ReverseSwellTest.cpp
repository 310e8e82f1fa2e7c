#include "engine/dsp/BandFilter.h"
#include "engine/dsp/ReverseSwell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// 60 ms at 48 kHz: a swell is made of this much input from the hit's peak on, and cannot
// start before the last of it has arrived.
constexpr int captureLength = 2880;

// 20 ms at 48 kHz: the least time a swell keeps between its capture's end and its start.
constexpr int minimumLead = 960;

// The longest swell that fits between its capture's end, the lead and its hit.
int playable (int wholeLength, int latency)
{
    const int n = std::min ({ captureLength, wholeLength, latency });
    const int lead = std::clamp (latency - n, 0, minimumLead);
    return std::max (1, std::min (wholeLength, latency - (n - 1) - lead));
}

// A prepared module with a look-ahead history of digital silence and one input block, long
// enough to hold the whole capture of a hit early in it, so a trigger renders at once.
struct Rig
{
    explicit Rig (double rate = 48000.0, int channels = 2, int blockSize = 4096, int historyChannels = -1)
        : sampleRate (rate)
    {
        swell.prepare (rate, channels, nearest (2.0 * rate));
        history.prepare (historyChannels < 0 ? channels : historyChannels, nearest (1.5 * rate));
        block.setSize (channels, blockSize);
        block.clear();
        swell.getRandom().setSeed (1234);
        apply();
    }

    void apply()
    {
        swell.setParameters ({ s.enable, s.preset, s.length, s.reverb, s.mix, s.loHz, s.hiHz, s.mode, s.color,
                               s.harmony, s.probability, s.mutation, s.dynamics, held });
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
        swell.renderAllCaptured();
    }

    std::vector<float> voiceSamples (int voice, int ch) const
    {
        const auto& v = swell.getVoice (voice);
        return { v.played (ch), v.played (ch) + v.length };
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
    swell.setParameters ({ 1.0f, 0.0f, 500.0f, 0.3f, 1.0f, 20.0f, 20000.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f, held });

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
    // length: as asked, or the room left once the swell starts no sooner than the last of its
    // capture arrives; it is rendered at that length.
    struct Case { float lengthMs; int latency; float brightness; float dynamics; int length; };
    const Case cases[] = {
        { 1400.0f, 12000, 0.5f, 0.0f, 8161 },     // 250 ms look-ahead caps a 1.4 s swell
        { 150.0f, 12000, 0.5f, 0.0f, 7200 },
        { 1400.0f, 72000, 0.5f, 0.0f, 67200 },
        { 1400.0f, 68000, 0.5f, 0.0f, 64161 },
        { 500.0f, 72000, 0.5f, 1.0f, 24000 },
        { 500.0f, 72000, 0.0f, 1.0f, 33600 },     // dark hits stretch the swell
        { 500.0f, 72000, 1.0f, 1.0f, 14400 },     // bright ones shorten it
        { 1400.0f, 200000, 0.0f, 1.0f, 94080 },
        { 50.0f, 72000, 0.5f, 0.0f, 4800 },       // below the range: 100 ms
        { 9000.0f, 200000, 0.5f, 0.0f, 67200 },   // above: 1400 ms
        { 500.0f, 2000, 0.5f, 0.0f, 1 },          // a look-ahead shorter than the capture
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
        EXPECT_EQ (v.recipe.renderLength, c.length);
        EXPECT_EQ (v.length, c.length);
        EXPECT_LE (v.length, std::max (c.latency, 1));
        EXPECT_FALSE (v.active);
        EXPECT_FALSE (rig.swell.isRendering (0));
        EXPECT_EQ (v.position, 0);
        EXPECT_EQ (v.startDelay, std::max (0, c.latency - c.length));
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
        { 0.0f, 511, 6000, 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " onset " << c.onsetPos << " latency " << c.latency);
        Rig rig;
        rig.s.mode = c.mode;
        rig.apply();
        rig.hitAt (c.onsetPos);
        rig.trigger (c.onsetPos, c.latency);

        const int len = rig.swell.getVoice (0).length;
        ASSERT_EQ (len, playable (std::min (24000, c.latency), c.latency));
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

// A stream run through the module the way the frame runs it, in blocks of the given sizes
// (repeated): the hit's peak lies at `peak`, the detector accepts it `delay` samples later.
// Returns the voices alone, mixed into silence.
juce::AudioBuffer<float> runStream (Rig& rig, const juce::AudioBuffer<float>& input, int peak, int delay,
                                    int latency, const std::vector<int>& blockSizes, float loudness = 1.0f)
{
    const int channels = input.getNumChannels();
    const int total = input.getNumSamples();
    juce::AudioBuffer<float> out (channels, total), block (channels, total), voices (channels, total);
    out.clear();

    for (int start = 0, k = 0; start < total; ++k)
    {
        const int n = std::min (blockSizes[(size_t) k % blockSizes.size()], total - start);
        block.setSize (channels, n, false, false, true);
        voices.setSize (channels, n, false, false, true);

        for (int ch = 0; ch < channels; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);

        rig.swell.takeInput (block);

        if (peak + delay >= start && peak + delay < start + n)
            rig.swell.trigger (peak - start, latency, n, loudness, 0.5f, 1.0f, rig.history, block);

        rig.swell.renderCaptured (rig.history, block);
        rig.history.process (block);

        voices.clear();
        rig.swell.mixVoices (voices);

        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, start, voices, ch, 0, n);

        start += n;
    }

    return out;
}

// Above 96 kHz a swell is made at the rate divided down to 88.2 or 96 kHz and played back
// at the host's rate through a cubic: but for its reverb's damping, which keeps its decay per
// second, it is the swell made at 96 kHz, interpolated, and still ends on the sample before
// its hit.
TEST (ReverseSwell, AboveNinetySixKilohertzTheSwellIsMadeThereAndInterpolated)
{
    constexpr double baseRate = 96000.0;
    constexpr int basePeak = 9600, baseLatency = 24000;

    const auto render = [] (double rate, float mode)
    {
        const int factor = (int) (rate / baseRate);
        const int peak = basePeak * factor, latency = baseLatency * factor, total = peak + latency + 100 * factor;
        juce::AudioBuffer<float> input (2, total);
        input.clear();
        for (int i = peak; i < total; ++i)
        {
            const double t = (i - peak) / rate;
            const auto v = (float) (0.8 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t + 0.3) * std::exp (-t / 0.02));
            input.setSample (0, i, v);
            input.setSample (1, i, 0.5f * v);
        }

        Rig rig (rate);
        rig.s.mode = mode;
        rig.s.length = 150.0f;
        rig.s.color = 0.3f;
        rig.apply();
        EXPECT_EQ (rig.swell.getRenderFactor(), factor);
        return runStream (rig, input, peak, 256 * factor, latency, { 512 * factor });
    };

    for (const float mode : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (mode);
        const auto base = render (baseRate, mode);
        const float peak = base.getMagnitude (0, 0, base.getNumSamples());
        ASSERT_GT (peak, 0.01f);

        for (const double rate : { 192000.0, 768000.0 })
        {
            SCOPED_TRACE (rate);
            const int factor = (int) (rate / baseRate);
            const auto out = render (rate, mode);
            const int hit = (basePeak + baseLatency) * factor;

            // Nothing after the hit (the voices alone), and the swell's last sample right before it.
            EXPECT_EQ (out.getMagnitude (0, hit, out.getNumSamples() - hit), 0.0f);

            for (int ch = 0; ch < 2; ++ch)
            {
                float worst = 0.0f;
                for (int i = 0; i < base.getNumSamples(); ++i)
                    worst = std::max (worst, std::abs (out.getSample (ch, factor * i + factor - 1) - base.getSample (ch, i)));

                RecordProperty ((mode == 0.0f ? "reverb" : "spectral") + std::to_string ((int) rate) + "ch" + std::to_string (ch),
                                juce::String (worst / peak, 5).toStdString());
                // The reverb hears the hit's abrupt start band-limited to what 96 kHz holds.
                EXPECT_LT (worst, (mode == 0.0f ? 0.025f : 0.001f) * peak) << "channel " << ch;
            }
        }
    }
}

// Silence, then a decaying noise burst from `peak` on.
static juce::AudioBuffer<float> burstAfterSilence (int total, int peak)
{
    juce::AudioBuffer<float> input (2, total);
    input.clear();
    juce::Random noise (99);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = peak; i < total; ++i)
            input.setSample (ch, i, (i == peak ? 0.9f : 0.8f * (2.0f * noise.nextFloat() - 1.0f))
                                        * std::exp ((float) (peak - i) / 600.0f));
    return input;
}

// A swell is made of the 60 ms from its hit's peak on, however the host slices the stream:
// when the block that detects the hit does not hold them all, the voice waits for them.
TEST (ReverseSwell, SwellIsTheSameWhateverTheBlockSize)
{
    constexpr int latency = 12000, peak = 3000;
    constexpr int total = peak + latency + 200;
    const auto input = burstAfterSilence (total, peak);

    struct Case { float mode; float harmony; int delay; std::vector<int> blockSizes; };
    const std::vector<Case> cases = {
        { 0.0f, 0.0f, 0, { 1 } }, { 0.0f, 0.0f, 300, { 37 } }, { 0.0f, 0.0f, 500, { 512 } },
        { 0.0f, 0.0f, 20, { 4096 } }, { 0.0f, 0.0f, 300, { 700, 3, 1500, 64 } },
        { 1.0f, 0.0f, 0, { 1 } }, { 1.0f, 5.0f, 300, { 37 } }, { 1.0f, 0.0f, 500, { 512 } },
        { 1.0f, 5.0f, 20, { 4096 } }, { 1.0f, 0.0f, 300, { 700, 3, 1500, 64 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " delay " << c.delay << " first block " << c.blockSizes[0]);

        const auto render = [&] (const std::vector<int>& blockSizes)
        {
            Rig rig;
            rig.s.mode = c.mode;
            rig.s.harmony = c.harmony;
            rig.s.color = 0.4f;
            rig.apply();
            return runStream (rig, input, peak, c.delay, latency, blockSizes);
        };

        const auto whole = render ({ total });
        const auto sliced = render (c.blockSizes);
        const int len = playable (latency, latency);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* w = whole.getReadPointer (ch);
            const auto* x = sliced.getReadPointer (ch);
            for (int m = 0; m < total; ++m)
                ASSERT_EQ (x[m], w[m]) << "channel " << ch << " sample " << m;

            double before = 0.0, swell = 0.0;
            for (int m = 0; m < total; ++m)
                (m >= peak + latency - len && m < peak + latency ? swell : before) += (double) w[m] * w[m];
            EXPECT_EQ (before, 0.0) << "nothing outside the swell";
            EXPECT_GT (swell / len, 1.0e-6) << "a solid swell";
        }
    }
}

// A render is spread over the blocks between its capture and its start, earliest start
// first: the block that completes a capture does only a share of it, every swell's reverb
// or freeze is done when it starts, and once played it is the same as if it had been
// rendered at once. Here a shorter swell triggered second (250 ms, with just the room for
// it) starts before the long one triggered first.
TEST (ReverseSwell, RendersAreSpreadAndCompleteByTheirStart)
{
    constexpr int blockSize = 64, peak = 1000, latency = 72000;
    const int longLatency = latency, shortLatency = 16000;
    const auto shorter = [] (Rig& r) { r.s.length = 250.0f; r.apply(); };
    const auto input = burstAfterSilence (peak + latency + blockSize, peak);

    for (const float mode : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (mode);
        Rig rig (48000.0, 2, blockSize);
        rig.s.mode = mode;
        rig.s.length = 1400.0f;
        rig.s.color = 0.5f;
        rig.s.loHz = 200.0f;
        rig.s.hiHz = 8000.0f;
        rig.apply();

        // The same swells rendered at once, from the whole input in one block.
        Rig whole (48000.0, 2, input.getNumSamples());
        whole.s = rig.s;
        whole.apply();
        for (int ch = 0; ch < 2; ++ch)
            whole.block.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());
        whole.trigger (peak, longLatency);
        shorter (whole);
        whole.trigger (peak, shortLatency);
        ASSERT_FALSE (whole.swell.getVoice (1).shortened);

        int waitedBlocks[2] = {};
        juce::AudioBuffer<float> out (2, blockSize);

        for (int start = 0; start + blockSize <= input.getNumSamples(); start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                rig.block.copyFrom (ch, 0, input, ch, start, blockSize);

            if (peak >= start && peak < start + blockSize)
            {
                rig.swell.trigger (peak - start, longLatency, blockSize, 1.0f, 0.5f, 1.0f, rig.history, rig.block);
                shorter (rig);
                rig.swell.trigger (peak - start, shortLatency, blockSize, 1.0f, 0.5f, 1.0f, rig.history, rig.block);
            }

            rig.swell.renderCaptured (rig.history, rig.block);
            rig.history.process (rig.block);

            for (int v = 0; v < 2; ++v)
            {
                const auto& voice = rig.swell.getVoice (v);
                if (rig.swell.isRendering (v) && start + blockSize >= peak + captureLength)
                    ++waitedBlocks[v];

                if (voice.startDelay < blockSize && ! voice.active)
                {
                    ASSERT_FALSE (rig.swell.isRendering (v)) << "voice " << v << " due unfinished";
                    ASSERT_EQ (voice.length, whole.swell.getVoice (v).length);
                }
            }

            out.clear();
            rig.swell.mixVoices (out);
        }

        for (int v = 0; v < 2; ++v)
        {
            const auto& voice = rig.swell.getVoice (v);
            ASSERT_TRUE (voice.isFree()) << "voice " << v << " played out";
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (0, std::memcmp (voice.played (ch), whole.swell.getVoice (v).played (ch), sizeof (float) * (size_t) voice.length))
                    << "voice " << v;
        }

        // Spread over more than one block; the swell that starts first is finished first.
        EXPECT_GT (waitedBlocks[0], 10);
        EXPECT_GE (waitedBlocks[1], 2);
        EXPECT_LT (waitedBlocks[1], waitedBlocks[0]);
    }
}

// Voices hold what the longest look-ahead allows and no more; each keeps its own 60 ms capture.
// Above 96 kHz both are held at the rate the swells are made at.
TEST (ReverseSwell, VoicesAreSizedToTheLongestLookAhead)
{
    struct Case { double rate; int longestLatency; int capacity; int rendered; int capture; };
    const Case cases[] = { { 48000.0, 72000, 72000, 72000, 2880 }, { 96000.0, 144000, 144000, 144000, 5760 },
                           { 192000.0, 288000, 288000, 144000, 5760 }, { 768000.0, 1152000, 1152000, 144000, 5760 },
                           { 48000.0, 200000, 96000, 96000, 2880 }, { 48000.0, 1000, 1000, 1000, 1000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        ReverseSwell swell;
        swell.prepare (c.rate, 2, c.longestLatency);
        for (int v = 0; v < ReverseSwell::numVoices; ++v)
        {
            const auto& voice = swell.getVoice (v);
            EXPECT_EQ (voice.capacity, c.capacity);
            EXPECT_EQ ((int) voice.samples[1].size(), c.rendered);
            EXPECT_EQ ((int) voice.captured[1].size(), c.capture);
        }
    }
}

// The shaping goes on while a swell plays: one shortened to its room (here by a look-ahead
// shorter than the swell) keeps only the minimum lead, and at its start its end is still
// unshaped; yet it plays exactly what it plays when rendered at once.
TEST (ReverseSwell, ShapingGoesOnWhileTheSwellPlays)
{
    constexpr int blockSize = 64, peak = 1000, latency = 12000;
    const int total = (peak + latency + blockSize) / blockSize * blockSize;
    const auto input = burstAfterSilence (total, peak);

    for (const float mode : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (mode);
        Rig rig (48000.0, 2, blockSize);
        rig.s.mode = mode;
        rig.s.color = 0.5f;
        rig.s.loHz = 200.0f;
        rig.s.hiHz = 8000.0f;
        rig.apply();

        Rig whole (48000.0, 2, total);
        whole.s = rig.s;
        whole.apply();
        for (int ch = 0; ch < 2; ++ch)
            whole.block.copyFrom (ch, 0, input, ch, 0, total);
        whole.trigger (peak, latency);
        const auto& reference = whole.swell.getVoice (0);
        ASSERT_TRUE (reference.shortened) << "shorter than asked";
        const auto expected = whole.playOut (total, blockSize);

        std::vector<float> out;
        juce::AudioBuffer<float> voices (2, blockSize);
        bool unshapedAtStart = false;

        for (int start = 0; start + blockSize <= total; start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                rig.block.copyFrom (ch, 0, input, ch, start, blockSize);

            if (peak >= start && peak < start + blockSize)
                rig.swell.trigger (peak - start, latency, blockSize, 1.0f, 0.5f, 1.0f, rig.history, rig.block);

            rig.swell.renderCaptured (rig.history, rig.block);
            rig.history.process (rig.block);

            const auto& voice = rig.swell.getVoice (0);
            if (! voice.active && voice.startDelay < blockSize)
                unshapedAtStart = std::memcmp (voice.played (0), reference.played (0), sizeof (float) * (size_t) voice.length) != 0;

            voices.clear();
            rig.swell.mixVoices (voices);
            out.insert (out.end(), voices.getReadPointer (0), voices.getReadPointer (0) + blockSize);
        }

        EXPECT_TRUE (unshapedAtStart);
        ASSERT_EQ (out.size(), expected.size());
        for (size_t m = 0; m < out.size(); ++m)
            ASSERT_EQ (out[m], expected[m]) << "sample " << m;
        EXPECT_GT (energy (out), 0.0);
    }
}

// The freeze's loudness is that of the capture from the peak on, silence before the hit
// not counted.
TEST (ReverseSwell, FreezeMatchesTheLoudnessOfTheHit)
{
    constexpr int latency = 12000, peak = 3000;
    const auto input = burstAfterSilence (peak + 4000, peak);

    for (const int blockSize : { 64, 512, 8192 })
    {
        SCOPED_TRACE (blockSize);
        Rig rig;
        rig.s.mode = 1.0f;
        // A flat curve leaves the freeze's own level in the voice.
        std::array<float, 1024> flat;
        flat.fill (1.0f);
        rig.swell.setTemplateTable (0, flat.data());
        rig.swell.loadCurvePreset (0);
        rig.apply();
        runStream (rig, input, peak, 200, latency, { blockSize });
        rig.swell.renderAllCaptured();

        double hitEnergy = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = peak; i < peak + captureLength; ++i)
                hitEnergy += (double) input.getSample (ch, i) * input.getSample (ch, i);
        const double hitRms = std::sqrt (hitEnergy / (2.0 * captureLength));

        const auto& voice = rig.swell.getVoice (0);
        const std::vector<float> render (voice.samples[0].begin(), voice.samples[0].begin() + voice.length);
        EXPECT_NEAR (std::sqrt (energy (render) / voice.length), hitRms, 0.03 * hitRms);
    }
}

TEST (ReverseSwell, CaptureStartsAtThePeak)
{
    struct Case { int blockSize; int peak; int delay; int historyChannels; };
    const Case cases[] = {
        { 8192, 100, 200, 2 },    // wholly inside the detecting block
        { 512, 600, 300, 2 },     // the voice waits for later blocks
        { 512, 1000, 100, 2 },    // the peak in an earlier block than the detection
        { 1, 700, 500, 2 },
        { 512, 1000, 100, 1 },    // the history lacks the second channel
    };
    constexpr int total = 6000;

    // Every sample tells where it came from.
    const auto value = [] (int ch, int t) { return (float) (ch == 0 ? t + 1 : -(t + 1)); };
    juce::AudioBuffer<float> input (2, total);
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < total; ++t)
            input.setSample (ch, t, value (ch, t));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "block " << c.blockSize << " peak " << c.peak << " delay " << c.delay);
        Rig rig (48000.0, 2, 4096, c.historyChannels);
        runStream (rig, input, c.peak, c.delay, 24000, { c.blockSize });

        // Rendered in the block that holds the capture's last sample.
        const int renderedIn = (c.peak + captureLength - 1) / c.blockSize * c.blockSize;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& captured = rig.swell.getVoice (0).captured[(size_t) ch];
            for (int j = 0; j < captureLength; ++j)
            {
                const int t = c.peak + j;
                const float expected = ch < c.historyChannels || t >= renderedIn ? value (ch, t) : 0.0f;
                ASSERT_EQ (captured[(size_t) j], expected) << "channel " << ch << " entry " << j;
            }
        }
    }
}

// While a voice waits, the host may bypass the plug-in: the history moves on without the
// module. A capture still in the history is rendered from it; one that has left it is gone.
TEST (ReverseSwell, WaitingSwellRendersFromTheHistoryOrIsDropped)
{
    for (const int bypassed : { 4096, 200000 })
    {
        SCOPED_TRACE (bypassed);
        Rig rig (48000.0, 2, 512);
        rig.hitAt (100);
        rig.trigger (100, 12000);
        ASSERT_TRUE (rig.swell.isRendering (0));
        const int delay = rig.swell.getVoice (0).startDelay;

        juce::AudioBuffer<float> skipped (2, bypassed);
        skipped.clear();
        for (int ch = 0; ch < 2; ++ch)
            skipped.copyFrom (ch, 0, rig.block, ch, 0, 512);
        rig.history.process (skipped);

        juce::AudioBuffer<float> next (2, 512);
        next.clear();
        rig.swell.renderCaptured (rig.history, next);
        rig.swell.renderAllCaptured();

        const auto& voice = rig.swell.getVoice (0);
        EXPECT_FALSE (rig.swell.isRendering (0));
        if (bypassed < rig.history.getHistoryLength())
        {
            EXPECT_EQ (voice.startDelay, delay) << "no time passed for the module";
            EXPECT_GT (energy (rig.voiceSamples (0, 0)), 0.0);
        }
        else
        {
            EXPECT_TRUE (voice.isFree());
        }
    }
}

// A swell that would have to start before its capture is complete is made as long as the
// room it has: the same swell as one asked at that length with room to spare, its curve whole,
// rising from silence. A spectral one is made in play order, so its level is the one its
// spectrum gives on average: the same tone, a fraction of a dB apart.
TEST (ReverseSwell, SwellTooLongForItsRoomIsAWholeShorterSwell)
{
    const int room = playable (12000, 12000);
    ASSERT_EQ (room, 8161);

    for (float mode : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (mode);
        Rig shortened, roomy;
        for (auto* rig : { &shortened, &roomy })
        {
            rig->s.mode = mode;
            rig->s.length = rig == &shortened ? 250.0f : (float) room / 48.0f;
            rig->s.color = 0.6f;
            rig->s.loHz = 150.0f;
            rig->s.hiHz = 5000.0f;
            rig->apply();
            rig->hitAt (0);
        }

        shortened.trigger (0, 12000);
        roomy.trigger (0, 72000);
        EXPECT_TRUE (shortened.swell.getVoice (0).shortened);
        EXPECT_FALSE (roomy.swell.getVoice (0).shortened);
        EXPECT_EQ (shortened.swell.getVoice (0).startDelay, captureLength - 1 + minimumLead);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto whole = roomy.voiceSamples (0, ch);
            const auto played = shortened.voiceSamples (0, ch);
            ASSERT_EQ (whole.size(), (size_t) room);
            ASSERT_EQ (played.size(), (size_t) room);

            // From silence: its first millisecond far below its peak.
            float peak = 0.0f, firstMs = 0.0f;
            for (size_t i = 0; i < played.size(); ++i)
            {
                peak = std::max (peak, std::abs (played[i]));
                if (i < 48)
                    firstMs = peak;
            }
            EXPECT_EQ (played[0], 0.0f);
            EXPECT_LT (firstMs, 1.0e-3f * peak);

            if (mode == 0.0f)
            {
                EXPECT_EQ (played, whole);
                continue;
            }

            double cross = 0.0, energy = 0.0;
            for (size_t i = 0; i < whole.size(); ++i)
            {
                cross += (double) played[i] * whole[i];
                energy += (double) whole[i] * whole[i];
            }
            ASSERT_GT (energy, 0.0);
            const double ratio = cross / energy;
            EXPECT_NEAR (20.0 * std::log10 (ratio), 0.0, 1.0);
            for (size_t i = 0; i < whole.size(); ++i)
                ASSERT_NEAR (played[i], ratio * whole[i], 1.0e-5 * peak) << "sample " << i;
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
            for (int i = 0; i < rig.block.getNumSamples(); ++i)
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

// A swell that overflows part way (an absurd hit loudness with full Dynamics) plays up to
// its first non-finite sample and nothing from there on, the same however the host slices
// the stream.
TEST (ReverseSwell, OverflowingSwellStopsAtTheSameSampleAtEveryBlockSize)
{
    constexpr int latency = 12000, peak = 3000;
    constexpr int total = peak + latency + 200;
    auto input = burstAfterSilence (total, peak);
    input.applyGain (1000.0f);

    const std::vector<int> slicings[] = { { 4096 }, { 1 }, { 64 }, { 37, 512 } };
    juce::AudioBuffer<float> first;

    for (const auto& blockSizes : slicings)
    {
        SCOPED_TRACE (blockSizes[0]);
        Rig rig;
        rig.s.color = 0.5f;
        rig.s.dynamics = 1.0f;
        rig.apply();
        const auto out = runStream (rig, input, peak, 200, latency, blockSizes, 1.0e36f);
        const int played = playable (24000, latency);
        const int length = rig.swell.getVoice (0).length;
        EXPECT_GT (length, 0);
        EXPECT_LT (length, played);
        const int stop = peak + latency - played + length;

        for (int ch = 0; ch < 2; ++ch)
        {
            const std::vector<float> x (out.getReadPointer (ch), out.getReadPointer (ch) + total);
            EXPECT_TRUE (allFinite (x));
            EXPECT_GT (energy (x), 0.0);
            EXPECT_EQ (energy ({ x.begin() + stop, x.end() }), 0.0) << "nothing after the stop";
        }

        if (first.getNumSamples() == 0)
        {
            first = out;
            continue;
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int m = 0; m < total; ++m)
                ASSERT_EQ (out.getSample (ch, m), first.getSample (ch, m)) << "channel " << ch << " sample " << m;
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

        // The earliest a swell can start: the lead after the last of its capture has arrived.
        rig.trigger (0, 4800 + captureLength - 1 + minimumLead);
        for (int i = 1; i < 8; ++i)
            rig.trigger (0, 5800 + captureLength - 1 + minimumLead);   // 1000 samples later

        rig.playOut (captureLength - 1 + minimumLead + 512, captureLength - 1 + minimumLead + 512);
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
        rig.trigger (0, 4800 + captureLength - 1 + minimumLead);
        rig.trigger (0, 12000);
        const auto pendingSwell = rig.voiceSamples (1, 0);
        rig.playOut (captureLength + minimumLead + 511, captureLength + minimumLead + 511);
        ASSERT_TRUE (rig.swell.getVoice (0).active);
        ASSERT_EQ (rig.swell.getVoice (1).startDelay, 7200 - captureLength - minimumLead - 511);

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
// 0, and a spectral swell the seed of its phases, all from the module's own generator, in
// that order and at the trigger, so that every hit draws the same numbers whenever its swell
// is rendered.
TEST (ReverseSwell, DrawsOnlyWhatTheSettingsNeed)
{
    struct Case { float probability; float mutation; float mode = 0.0f; };
    const Case cases[] = { { 1.0f, 0.0f }, { 0.5f, 0.0f }, { 1.0f, 0.5f }, { 0.5f, 0.5f }, { 0.0f, 1.0f }, { 0.999f, 0.3f },
                           { 1.0f, 0.0f, 1.0f }, { 0.5f, 0.5f, 1.0f } };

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
                r->s.mode = c.mode;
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
            if (expectFire && c.mode > 0.5f)
                reference.nextInt64();

            EXPECT_EQ (rig.swell.getRandom().nextInt(), reference.nextInt());
            ASSERT_EQ (! rig.swell.getVoice (0).isFree(), expectFire);

            fired += expectFire ? 1 : 0;

            // Spectral swells of the two differ in their phases; reverb ones only by m.
            if (expectFire && c.mode < 0.5f)
            {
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
    // Short enough to play whole, so the sweep spans exactly what plays.
    Rig plain;
    plain.s.length = 150.0f;
    plain.apply();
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
        rig.s.length = 150.0f;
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
    plain.s.length = 150.0f;
    plain.apply();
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
        rig.s.length = 150.0f;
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
        rig.trigger (0, 6000);
        const auto left = rig.voiceSamples (0, 0);
        ASSERT_GT (energy (left), 0.0);
        const int start = rig.swell.getVoice (0).startDelay;

        juce::AudioBuffer<float> mono (1, 6000);
        mono.clear();
        rig.swell.mixVoices (mono);
        for (int i = 0; i < 6000; ++i)
            ASSERT_EQ (mono.getSample (0, i), i >= start && i - start < (int) left.size() ? left[(size_t) (i - start)] : 0.0f);
    }

    // Mono module into a stereo output.
    {
        Rig rig (48000.0, 1);
        rig.hitAt (0);
        rig.trigger (0, 6000);

        juce::AudioBuffer<float> stereo (2, 6000);
        stereo.clear();
        rig.swell.mixVoices (stereo);
        EXPECT_GT (stereo.getMagnitude (0, 0, 6000), 0.0f);
        EXPECT_EQ (stereo.getMagnitude (1, 0, 6000), 0.0f);
    }
}
