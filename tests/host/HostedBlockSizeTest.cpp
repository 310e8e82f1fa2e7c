#include "HostedOrbo.h"

#include "tools/DrumLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The host's block size never changes the sound: the same input through the bundle at any
// block size, fixed or varying, gives the same output.
namespace
{
constexpr double rate = 48000.0;
constexpr int maxBlock = 8192;

const char* const lowLatency = "Low (250 ms)";
const char* const highLatency = "High (1.5 s)";

int latencyFor (const juce::String& mode)
{
    return mode == lowLatency ? 12000 : 72000;
}

using Settings = HostSettings;

juce::AudioBuffer<float> render (const Settings& settings, const juce::AudioBuffer<float>& input,
                                 const std::vector<int>& blockSizes, double sampleRate = rate)
{
    return renderThrough (settings, input, blockSizes, sampleRate, maxBlock);
}

// A bar of the synthesised drum loop, then silence for the swells and the delay to play out.
juce::AudioBuffer<float> drumsThenSilence (int latency)
{
    const auto loop = drumloop::synthesise (2, rate, 1, 120.0);
    juce::AudioBuffer<float> input (2, loop.getNumSamples() + latency + 4800);
    input.clear();
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, 0, loop, ch, 0, loop.getNumSamples());
    return input;
}

struct BlockPattern
{
    std::string name;
    std::vector<int> sizes;

    friend void PrintTo (const BlockPattern& p, std::ostream* os) { *os << "blocks of " << p.name; }
};

std::vector<BlockPattern> blockPatterns()
{
    std::vector<BlockPattern> patterns;
    for (const int size : { 1, 32, 64, 256, 512, 1000, 4096 })
        patterns.push_back ({ std::to_string (size), { size } });

    juce::Random random (7);
    BlockPattern varying { "Varying", {} };
    for (int i = 0; i < 300; ++i)
        varying.sizes.push_back (1 + random.nextInt (random.nextBool() ? 64 : 4096));
    patterns.push_back (varying);
    return patterns;
}

std::string patternName (const testing::TestParamInfo<BlockPattern>& info)
{
    return "Blocks" + info.param.name;
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

// Power spectrum of x, zero-padded to a power of two; bin k lies at k * rate / size.
std::vector<double> powerSpectrum (const float* x, int n, int& size)
{
    size = 1;
    while (size < n)
        size <<= 1;

    std::vector<std::complex<double>> a ((size_t) size);
    for (int i = 0; i < n; ++i)
        a[(size_t) i] = x[i];

    for (int i = 1, j = 0; i < size; ++i)
    {
        int bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[(size_t) i], a[(size_t) j]);
    }

    for (int len = 2; len <= size; len <<= 1)
    {
        const double angle = -juce::MathConstants<double>::twoPi / len;
        for (int i = 0; i < size; i += len)
            for (int j = 0; j < len / 2; ++j)
            {
                const auto w = std::polar (1.0, angle * j);
                const auto u = a[(size_t) (i + j)], v = a[(size_t) (i + j + len / 2)] * w;
                a[(size_t) (i + j)] = u + v;
                a[(size_t) (i + j + len / 2)] = u - v;
            }
    }

    std::vector<double> power ((size_t) size / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (a[k]);
    return power;
}

double toDb (double power)
{
    return 10.0 * std::log10 (power + 1.0e-30);
}
} // namespace

//==============================================================================
// Reverb mode, both modules on, no random draw: every block pattern gives the same bits.
class HostedBlockSizeReverb : public testing::TestWithParam<BlockPattern> {};

TEST_P (HostedBlockSizeReverb, SameOutputAsOneLargeBlock)
{
    for (const juce::String mode : { lowLatency, highLatency })
    {
        SCOPED_TRACE (mode);
        const Settings settings { { "latencyMode", mode }, { "rsMode", "Reverb" }, { "rsMix", "1" },
                                  { "rsColor", "0.3" }, { "vsMix", "0.8" }, { "probability", "1" },
                                  { "mutation", "0" }, { "dynamics", "0.5" } };
        const auto input = drumsThenSilence (latencyFor (mode));

        static std::map<juce::String, juce::AudioBuffer<float>> references;
        if (references.count (mode) == 0)
            references[mode] = render (settings, input, { maxBlock });

        const auto& reference = references[mode];
        const auto out = render (settings, input, GetParam().sizes);
        ASSERT_EQ (out.getNumSamples(), reference.getNumSamples());
        ASSERT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.1f);

        EXPECT_TRUE (samplesMatch (out, reference)) << "by up to " << maxDifference (out, reference);
    }
}

INSTANTIATE_TEST_SUITE_P (Patterns, HostedBlockSizeReverb, testing::ValuesIn (blockPatterns()), patternName);

// At high rates the detector's frames, the freeze's and every swell's render steps are larger
// and spread over more blocks, and above 96 kHz swells are made from the input divided down;
// cut swells (Dynamics on dark hits at High latency) have the shortest lead. None of it may
// depend on where the host's blocks fall.
struct HighRateCase
{
    double sampleRate;
    BlockPattern pattern;

    friend void PrintTo (const HighRateCase& c, std::ostream* os)
    {
        *os << c.sampleRate << " Hz, blocks of " << c.pattern.name;
    }
};

class HostedBlockSizeHighRate : public testing::TestWithParam<HighRateCase> {};

TEST_P (HostedBlockSizeHighRate, SameOutputAsOneLargeBlock)
{
    const auto c = GetParam();
    const Settings settings { { "latencyMode", highLatency }, { "rsMode", "Reverb" }, { "rsMix", "1" },
                              { "rsLength", "1400" }, { "rsColor", "0.5" }, { "rsLoHz", "200" },
                              { "rsHiHz", "8000" }, { "vsMix", "0.8" }, { "probability", "1" },
                              { "mutation", "0" }, { "dynamics", "1" } };

    const auto loop = drumloop::synthesise (2, c.sampleRate, 1, 120.0);
    juce::AudioBuffer<float> input (2, loop.getNumSamples() + (int) (1.6 * c.sampleRate));
    input.clear();
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, 0, loop, ch, 0, loop.getNumSamples());

    static std::map<double, juce::AudioBuffer<float>> references;
    if (references.count (c.sampleRate) == 0)
        references[c.sampleRate] = render (settings, input, { maxBlock }, c.sampleRate);

    const auto& reference = references[c.sampleRate];
    const auto out = render (settings, input, c.pattern.sizes, c.sampleRate);
    ASSERT_EQ (out.getNumSamples(), reference.getNumSamples());
    ASSERT_GT (reference.getMagnitude (0, reference.getNumSamples()), 0.1f);

    EXPECT_TRUE (samplesMatch (out, reference)) << "by up to " << maxDifference (out, reference);
}

INSTANTIATE_TEST_SUITE_P (Rates, HostedBlockSizeHighRate,
                          testing::ValuesIn ([]
                          {
                              std::vector<HighRateCase> cases;
                              const auto patterns = blockPatterns();
                              for (const double sampleRate : { 96000.0, 192000.0 })
                                  for (const auto& pattern : patterns)
                                      if (pattern.name == "37" || pattern.name == "256" || pattern.name == "Varying"
                                          || pattern.name == "64")
                                          cases.push_back ({ sampleRate, pattern });

                              // Swells made at a rate divided by 8, captured from its own decimated input.
                              for (const auto& pattern : patterns)
                                  if (pattern.name == "256" || pattern.name == "Varying")
                                      cases.push_back ({ 768000.0, pattern });
                              return cases;
                          }()),
                          [] (const testing::TestParamInfo<HighRateCase>& param)
                          {
                              return std::to_string ((int) param.param.sampleRate) + "HzBlocks" + param.param.pattern.name;
                          });

//==============================================================================
// Spectral mode draws fresh phases in every instance, so renders agree in how loud they
// are over time and in their spectrum, not sample for sample.
class HostedBlockSizeSpectral : public testing::TestWithParam<BlockPattern> {};

namespace
{
// RMS in dB of each 100 ms.
std::vector<double> loudness (const juce::AudioBuffer<float>& x)
{
    constexpr int window = 4800;
    std::vector<double> db;
    for (int start = 0; start + window <= x.getNumSamples(); start += window)
    {
        double sum = 0.0;
        for (int ch = 0; ch < x.getNumChannels(); ++ch)
            for (int i = start; i < start + window; ++i)
                sum += (double) x.getSample (ch, i) * x.getSample (ch, i);
        db.push_back (toDb (sum / (window * x.getNumChannels())));
    }
    return db;
}

// Energy in dB of each third-octave band from 40 Hz to 16 kHz, both channels.
std::vector<double> thirdOctaves (const juce::AudioBuffer<float>& x)
{
    std::vector<double> bands (27, 0.0);
    for (int ch = 0; ch < x.getNumChannels(); ++ch)
    {
        int size = 0;
        const auto power = powerSpectrum (x.getReadPointer (ch), x.getNumSamples(), size);
        for (size_t k = 1; k < power.size(); ++k)
        {
            const double f = (double) k * rate / size;
            const int band = (int) std::floor (3.0 * std::log2 (f / 40.0) + 0.5);
            if (band >= 0 && band < (int) bands.size())
                bands[(size_t) band] += power[k];
        }
    }
    for (auto& b : bands)
        b = toDb (b);
    return bands;
}

// The largest difference in dB where the reference is within rangeDb of its loudest.
double worstDb (const std::vector<double>& a, const std::vector<double>& reference, double rangeDb)
{
    double loudest = -1000.0;
    for (double r : reference)
        loudest = std::max (loudest, r);

    double worst = 0.0;
    for (size_t i = 0; i < reference.size() && i < a.size(); ++i)
        if (reference[i] > loudest - rangeDb)
            worst = std::max (worst, std::abs (a[i] - reference[i]));
    return worst;
}
} // namespace

// Snares and hats: broadband hits, whose frozen noise is steady enough over 100 ms for a
// few dB to tell a different swell from different phases. (A kick's narrow band is not.)
static juce::AudioBuffer<float> snaresAndHatsThenSilence (int latency)
{
    constexpr int eighth = 12000;   // 120 bpm
    juce::AudioBuffer<float> input (2, 8 * eighth + latency + 4800);
    input.clear();
    juce::Random random (11);
    for (int step = 0; step < 8; ++step)
    {
        if (step % 4 == 2)
            drumloop::addSnare (input, step * eighth, rate, random);
        drumloop::addHat (input, step * eighth + (step % 2) * 3000, rate, random, 0.4f);
    }
    return input;
}

TEST_P (HostedBlockSizeSpectral, SameLoudnessAndSpectrumAsOneLargeBlock)
{
    const Settings settings { { "latencyMode", highLatency }, { "rsMode", "Spectral" }, { "rsMix", "1" },
                              { "rsLength", "800" }, { "vsMix", "0.8" }, { "probability", "1" }, { "mutation", "0" } };
    const auto input = snaresAndHatsThenSilence (latencyFor (highLatency));

    static const auto reference = render (settings, input, { maxBlock });
    const auto out = render (settings, input, GetParam().sizes);
    ASSERT_EQ (out.getNumSamples(), reference.getNumSamples());

    // The faint bands below the snare's body vary most from phases alone: the spectrum is
    // compared where it carries the sound.
    const double loudnessDb = worstDb (loudness (out), loudness (reference), 50.0);
    const double spectrumDb = worstDb (thirdOctaves (out), thirdOctaves (reference), 20.0);
    RecordProperty ("loudnessDb", juce::String (loudnessDb, 2).toStdString());
    EXPECT_LE (loudnessDb, 4.0);
    EXPECT_LE (spectrumDb, 4.0);
}

INSTANTIATE_TEST_SUITE_P (Patterns, HostedBlockSizeSpectral, testing::ValuesIn (blockPatterns()), patternName);

//==============================================================================
// A decaying tone after silence through a 1.4 s spectral swell: the swell is made of the
// tone's own attack and body, wherever the tone falls among the host's blocks and at any rate.
namespace
{
struct ToneCase
{
    int blockSize;
    int position;        // of the tone's start inside its block
    int harmony;         // index of the rsHarmony choice
    std::vector<double> intervals;
    double sampleRate = rate;
    double toneHz = 750.0;

    friend void PrintTo (const ToneCase& c, std::ostream* os)
    {
        *os << "blocks of " << c.blockSize << ", tone at " << c.position << ", harmony " << c.harmony
            << ", " << c.toneHz << " Hz at " << c.sampleRate << " Hz";
    }
};

const char* const harmonyTexts[] = { "Unison", "Octave", "Octave Down", "Fifth", "Power", "Major", "Minor", "Octave Stack" };

// The power spectrum of the swell alone, everything before the tone itself is heard, with
// both channels' (each with phases of its own) added up.
std::vector<double> toneSwellSpectrum (const ToneCase& c, int& size)
{
    const int latency = (int) std::lround (1.5 * c.sampleRate);
    const int toneAt = 2 * maxBlock + c.position;   // every block size divides 2 * maxBlock
    juce::AudioBuffer<float> input (2, toneAt + latency);
    input.clear();
    for (int i = toneAt; i < input.getNumSamples(); ++i)
    {
        const double t = (i - toneAt) / c.sampleRate;
        const auto v = (float) (0.8 * std::sin (juce::MathConstants<double>::twoPi * c.toneHz * t) * std::exp (-t / 0.3));
        input.setSample (0, i, v);
        input.setSample (1, i, v);
    }

    const Settings settings { { "latencyMode", highLatency }, { "rsMode", "Spectral" }, { "rsMix", "1" },
                              { "rsLength", "1400" }, { "vsMix", "0" }, { "rsHarmony", harmonyTexts[c.harmony] } };
    const auto out = render (settings, input, { c.blockSize }, c.sampleRate);
    if (out.getNumSamples() == 0)
        return {};

    auto power = powerSpectrum (out.getReadPointer (0), out.getNumSamples(), size);
    const auto right = powerSpectrum (out.getReadPointer (1), out.getNumSamples(), size);
    for (size_t k = 0; k < power.size(); ++k)
        power[k] += right[k];
    return power;
}

std::vector<ToneCase> unisonCases()
{
    std::vector<ToneCase> cases;
    for (int size = 32; size <= 8192; size *= 2)
        for (const double where : { 0.0, 0.4, 0.83, 1.0 })
            cases.push_back ({ size, std::min (size - 1, (int) (where * size)), 0, { 0.0 } });

    // The analysis keeps its resolution in Hz at every rate.
    for (const double sampleRate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const double hz : { 300.0, 750.0 })
            cases.push_back ({ 512, 200, 0, { 0.0 }, sampleRate, hz });
    return cases;
}

std::vector<ToneCase> chordCases()
{
    const std::vector<std::vector<double>> chords = { { 0, 12 }, { 0, -12 }, { 0, 7 }, { 0, 7, 12 },
                                                      { 0, 4, 7 }, { 0, 3, 7 }, { 0, 12, 24 } };
    std::vector<ToneCase> cases;
    for (int h = 1; h <= 7; ++h)
    {
        for (const int size : { 64, 1024, 8192 })
            cases.push_back ({ size, (int) (0.83 * size), h, chords[(size_t) h - 1] });
        for (const double sampleRate : { 96000.0, 192000.0 })
            cases.push_back ({ 1024, 850, h, chords[(size_t) h - 1], sampleRate });
    }
    return cases;
}

std::string toneName (const testing::TestParamInfo<ToneCase>& info)
{
    auto name = "Harmony" + std::to_string (info.param.harmony) + "Block" + std::to_string (info.param.blockSize)
                + "At" + std::to_string (info.param.position);
    if (info.param.sampleRate != rate || info.param.toneHz != 750.0)
        name += "Tone" + std::to_string ((int) info.param.toneHz) + "Rate" + std::to_string ((int) info.param.sampleRate);
    return name;
}
} // namespace

class HostedSwellPitch : public testing::TestWithParam<ToneCase> {};

TEST_P (HostedSwellPitch, UnisonStaysOnTheTone)
{
    const auto& c = GetParam();
    int size = 0;
    const auto power = toneSwellSpectrum (c, size);
    ASSERT_FALSE (power.empty());
    double total = 0.0, near = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        total += power[k];
        if (std::abs ((double) k * c.sampleRate / size - c.toneHz) <= 30.0)
            near += power[k];
    }

    ASSERT_GT (total, 0.0);
    RecordProperty ("energyNearTone", juce::String (near / total, 3).toStdString());
    EXPECT_GE (near / total, 0.8);
}

INSTANTIATE_TEST_SUITE_P (BlockSizesAndPositions, HostedSwellPitch, testing::ValuesIn (unisonCases()), toneName);

class HostedSwellChord : public testing::TestWithParam<ToneCase> {};

// The strong part of the spectrum (10 Hz bands at most 20 dB below the loudest) lies on the
// chord's tones alone, and every tone peaks there. A tone shifted up by a ratio is that much
// wider, and resynthesis widens every tone by a little more.
TEST_P (HostedSwellChord, PeaksAreTheChordTones)
{
    const auto& c = GetParam();
    int size = 0;
    const auto power = toneSwellSpectrum (c, size);
    ASSERT_FALSE (power.empty());
    constexpr double bandHz = 10.0;
    std::vector<double> bands ((size_t) (c.sampleRate / 2 / bandHz) + 1, 0.0);
    for (size_t k = 1; k < power.size(); ++k)
        bands[(size_t) ((double) k * c.sampleRate / size / bandHz)] += power[k];

    double loudest = 0.0;
    for (double b : bands)
        loudest = std::max (loudest, b);
    const double floor = loudest * 0.01;

    std::vector<double> tones;
    for (double semitones : c.intervals)
        tones.push_back (c.toneHz * std::pow (2.0, semitones / 12.0));

    const auto halfWidth = [&c] (double tone) { return 50.0 + 60.0 * tone / c.toneHz; };
    const auto hzOf = [] (size_t band) { return ((double) band + 0.5) * bandHz; };

    for (size_t i = 0; i < bands.size(); ++i)
    {
        if (bands[i] < floor)
            continue;

        bool onATone = false;
        for (double tone : tones)
            onATone = onATone || std::abs (hzOf (i) - tone) <= halfWidth (tone);
        EXPECT_TRUE (onATone) << "strong band at " << hzOf (i) << " Hz, " << toDb (bands[i] / loudest) << " dB";
    }

    for (double tone : tones)
    {
        size_t peak = 0;
        for (size_t i = 0; i < bands.size(); ++i)
            if (std::abs (hzOf (i) - tone) <= halfWidth (tone) / 2 && bands[i] > bands[peak])
                peak = i;

        EXPECT_GE (bands[peak], floor) << "tone " << tone << " Hz";
        EXPECT_NEAR (hzOf (peak), tone, std::max (20.0, 0.035 * tone)) << "tone " << tone << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Chords, HostedSwellChord, testing::ValuesIn (chordCases()), toneName);

//==============================================================================
// The notes held at a hit's own sample voice its swell, wherever the host's blocks fall: MIDI
// inside a block takes effect at its own sample, not at the block's start nor its end. A
// decaying 750 Hz tone at sample 30000 through a Spectral swell with the "Played (MIDI)"
// chord; the swell's third (945 Hz) against its root tells whether a major triad voiced it.
// (JUCE's VST3 hosting passes no controller to a plug-in without a MIDI mapping, as Orbo is:
// All Notes Off inside a block is tested in process, in BlockFrameTest.)
namespace
{
struct MidiTimingCase
{
    const char* what;
    std::vector<std::pair<int, juce::MidiMessage>> events;
    bool voiced;
};

constexpr int hitAt = 30000;
constexpr int majorTriad[] = { 60, 64, 67 };

std::vector<std::pair<int, juce::MidiMessage>> triad (int at, bool on)
{
    std::vector<std::pair<int, juce::MidiMessage>> events;
    for (const int note : majorTriad)
        events.push_back ({ at, on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) : juce::MidiMessage::noteOff (1, note) });
    return events;
}

std::vector<std::pair<int, juce::MidiMessage>> joined (std::vector<std::pair<int, juce::MidiMessage>> a,
                                                       const std::vector<std::pair<int, juce::MidiMessage>>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// The swell's energy within 30 Hz of the third over that of the root, in dB.
double thirdOverRootDb (const MidiTimingCase& c, int blockSize)
{
    constexpr double toneHz = 750.0;
    const int latency = latencyFor (lowLatency);
    juce::AudioBuffer<float> input (2, hitAt + latency);
    input.clear();
    for (int i = hitAt; i < input.getNumSamples(); ++i)
    {
        const double t = (i - hitAt) / rate;
        const auto v = (float) (0.8 * std::sin (juce::MathConstants<double>::twoPi * toneHz * t) * std::exp (-t / 0.3));
        input.setSample (0, i, v);
        input.setSample (1, i, v);
    }

    juce::MidiBuffer midi;
    for (const auto& [at, message] : c.events)
        midi.addEvent (message, at);

    auto orbo = HostedOrbo::load (rate, maxBlock);
    if (orbo == nullptr)
    {
        ADD_FAILURE() << HostedOrbo::loadError();
        return 0.0;
    }

    const Settings settings { { "latencyMode", lowLatency }, { "rsMode", "Spectral" }, { "rsMix", "1" },
                              { "rsLength", "1400" }, { "vsMix", "0" }, { "rsHarmony", "Played (MIDI)" } };
    for (const auto& [id, text] : settings)
        orbo->setText (id, text);

    orbo->prepare();
    const auto out = orbo->process (input, { blockSize }, midi);

    // Everything before the delayed tone is heard is the swell alone.
    int size = 0;
    const auto power = powerSpectrum (out.getReadPointer (0), hitAt + latency, size);
    const auto near = [&] (double hz)
    {
        double sum = 0.0;
        for (size_t k = 1; k < power.size(); ++k)
            if (std::abs ((double) k * rate / size - hz) <= 30.0)
                sum += power[k];
        return sum;
    };

    return toDb (near (toneHz * std::pow (2.0, 4.0 / 12.0))) - toDb (near (toneHz));
}
} // namespace

TEST (HostedMidiTiming, TheNotesHeldAtTheHitVoiceItAtEveryBlockSize)
{
    // The hit is detected at the end of an analysis hop (every 256 samples at 48 kHz) a few
    // hundred samples after 30000, inside the block of 4096 that runs from 28672 to 32767.
    const std::vector<MidiTimingCase> cases {
        { "triad struck after the hit, in the same block", triad (32767, true), false },
        { "triad struck before the hit, in the same block", triad (29000, true), true },
        { "triad struck in an earlier block", triad (100, true), true },
        { "triad let go before the hit, in the same block", joined (triad (100, true), triad (29500, false)), false },
        { "triad let go after the hit, in the same block", joined (triad (100, true), triad (32000, false)), true },
    };

    for (const auto& c : cases)
    {
        for (const int blockSize : { 4096, 1024, 512, 64 })
        {
            SCOPED_TRACE (testing::Message() << c.what << ", blocks of " << blockSize);
            const double third = thirdOverRootDb (c, blockSize);
            std::printf ("%-50s blocks of %4d: third %+6.1f dB\n", c.what, blockSize, third);

            if (c.voiced)
                EXPECT_GT (third, -10.0);
            else
                EXPECT_LT (third, -20.0);
        }
    }
}
