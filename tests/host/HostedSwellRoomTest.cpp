#include "HostedOrbo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

// Every swell rises from silence, also one that cannot be as long as asked: it is then as
// long as the room its hit leaves (the look-ahead less the 60 ms it is made of and the lead
// its render keeps after them), a whole swell that still ends on the sample before its hit.
namespace
{
const char* const latencyTexts[] = { "Low (250 ms)", "Medium (600 ms)", "High (1.5 s)" };
constexpr double latencySeconds[] = { 0.25, 0.6, 1.5 };
const char* const curveTexts[] = { "Bloom", "Sigh", "Ghost", "Spear", "Wave", "Pulse" };
enum Curve { bloom, sigh, ghost, spear, wave, pulse };

struct SwellRoomCase
{
    double rate;
    int latencyMode;
    int lengthMs;       // as set; the control stops at 1400
    float dynamics;
    bool bright;
    Curve curve;
    int rsMode;

    friend void PrintTo (const SwellRoomCase& c, std::ostream* os)
    {
        *os << c.rate / 1000.0 << " kHz, " << latencyTexts[c.latencyMode] << ", " << c.lengthMs << " ms, Dynamics "
            << c.dynamics << ", " << (c.bright ? "bright" : "dark") << " hit, " << curveTexts[c.curve] << ", "
            << (c.rsMode == 0 ? "Reverb" : "Spectral");
    }
};

int samples (double seconds, double rate) { return (int) std::lround (seconds * rate); }

// What the swell plays when it does not fit: the look-ahead less the capture still to come
// after the peak (60 ms) and the lead (20 ms, 40 ms where swells are made at 88.2 or 96 kHz).
int room (const SwellRoomCase& c)
{
    const double lead = c.rate >= 88200.0 ? 0.04 : 0.02;
    return samples (latencySeconds[c.latencyMode], c.rate) - (samples (0.06, c.rate) - 1) - samples (lead, c.rate);
}

// A hit after silence whose first sample is its peak: a dark one (70 and 140 Hz) or a bright
// one (white noise), decaying.
juce::AudioBuffer<float> isolatedHit (const SwellRoomCase& c, int hitAt, int total)
{
    juce::AudioBuffer<float> input (2, total);
    input.clear();
    juce::Random noise (7);
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = hitAt; i < total; ++i)
    {
        const double t = (i - hitAt) / c.rate;
        const float v = c.bright ? (i == hitAt ? 1.0f : 0.8f * (2.0f * noise.nextFloat() - 1.0f)) * (float) std::exp (-t / 0.025)
                                 : (float) ((0.6 * std::cos (twoPi * 70.0 * t) + 0.4 * std::cos (twoPi * 140.0 * t)) * std::exp (-t / 0.08));
        input.setSample (0, i, v);
        input.setSample (1, i, v);
    }

    return input;
}

double decibels (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-12)); }
} // namespace

class HostedSwellRoom : public testing::TestWithParam<SwellRoomCase> {};

TEST_P (HostedSwellRoom, SwellRisesFromSilenceAndFillsTheRoomItsHitLeaves)
{
    const auto c = GetParam();
    const int latency = samples (latencySeconds[c.latencyMode], c.rate);
    const int asked = samples (std::min (c.lengthMs, 1400) * 0.001, c.rate);
    // With Dynamics 1 the hit's brightness makes the swell 0.6 to 1.4 times as long as asked
    // (a dark hit's centroid lies low in the band: more than 1.3 times): a case either never
    // fits or always does, and then lies within those bounds.
    const double least = c.bright ? 0.6 : 1.3;
    const int shortest = c.dynamics > 0.0f ? samples (least * asked / c.rate, c.rate) : asked;
    const int longest = c.dynamics > 0.0f ? samples (1.4 * asked / c.rate, c.rate) : asked;
    ASSERT_TRUE (shortest > room (c) || longest <= room (c)) << "a case that may or may not fit";
    const int expected = std::min (shortest, room (c));
    const bool lengthKnown = c.dynamics == 0.0f || shortest > room (c);
    const int hitAt = samples (0.05, c.rate) + 55;
    const int onset = hitAt + latency;
    const int total = onset + samples (0.01, c.rate);

    auto orbo = HostedOrbo::load (c.rate, 512);
    ASSERT_NE (orbo, nullptr) << HostedOrbo::loadError();
    orbo->setText ("latencyMode", latencyTexts[c.latencyMode]);
    orbo->setText ("rsMode", c.rsMode == 0 ? "Reverb" : "Spectral");
    orbo->setText ("rsLength", juce::String (c.lengthMs));
    orbo->setText ("rsPreset", curveTexts[c.curve]);
    orbo->setText ("dynamics", juce::String (c.dynamics));
    orbo->setText ("rsMix", "1");
    orbo->setText ("vsMix", "0");
    orbo->prepare();
    ASSERT_TRUE (orbo->waitForLatency (latency)) << "reported " << orbo->plugin().getLatencySamples();

    const auto out = orbo->process (isolatedHit (c, hitAt, total));
    const int oneMs = samples (0.001, c.rate);
    const int factor = c.rate > 96000.0 ? (int) std::lround (c.rate / 96000.0) : 1;

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (testing::Message() << "channel " << ch << ", hit heard at " << onset);
        const float* o = out.getReadPointer (ch);

        int first = -1, last = -1;
        float peak = 0.0f;
        for (int m = 0; m < onset; ++m)
            if (o[m] != 0.0f)
            {
                first = first < 0 ? m : first;
                last = m;
                peak = std::max (peak, std::abs (o[m]));
            }

        ASSERT_GE (first, 0) << "no swell";
        ASSERT_GT (peak, 0.01f) << "a solid swell";

        // The curves rise from exactly 0: the swell's first sample is silent, or (read through
        // the cubic above 96 kHz) its first two hold the first rendered sample's neighbour.
        // "Pulse" is silent for its first half.
        const int start = lengthKnown ? onset - expected : first;
        if (lengthKnown)
        {
            EXPECT_GE (first, start) << "longer than " << expected << " samples";
            if (c.curve != pulse)
            {
                EXPECT_LE (first, start + 1) << "shorter than " << expected << " samples";
            }
        }
        else
        {
            EXPECT_GE (first, onset - longest) << "longer than asked";
            EXPECT_LE (first, onset - shortest + 1) << "shorter than asked";
        }

        float firstMs = 0.0f;
        for (int m = std::max (start, 0); m < start + oneMs; ++m)
            firstMs = std::max (firstMs, std::abs (o[m]));

        const double rise = decibels (firstMs / peak);
        RecordProperty ("firstMsDbCh" + std::to_string (ch), juce::String (rise, 1).toStdString());
        RecordProperty ("lengthMsCh" + std::to_string (ch), juce::String (1000.0 * (onset - first) / c.rate, 2).toStdString());
        EXPECT_LT (rise, -40.0) << "the first millisecond against the swell's peak";

        // It ends on the sample before the hit: a spectral swell fades out to exactly 0 there,
        // a reverb one in the reverb's own silence before it (its shortest comb).
        const int silentTail = c.rsMode == 0 ? samples ((ch == 0 ? 1116 : 1139) / 44100.0, c.rate) : 1;
        EXPECT_NEAR (last, onset - 1 - silentTail, factor == 1 ? 0 : 2 * factor);
    }
}

INSTANTIATE_TEST_SUITE_P (
    RatesLatenciesAndLengths, HostedSwellRoom,
    testing::ValuesIn ([]
    {
        const SwellRoomCase rows[] = {
            { 48000.0, 0, 500, 0.0f, false, bloom, 0 },
            { 48000.0, 0, 2000, 0.0f, false, bloom, 0 },
            { 48000.0, 1, 1400, 1.0f, false, bloom, 0 },
            { 192000.0, 0, 500, 0.0f, false, bloom, 0 },
            { 44100.0, 0, 100, 0.0f, true, sigh, 0 },      // fits
            { 44100.0, 2, 1400, 1.0f, false, ghost, 0 },   // stretched past the room by a dark hit
            { 44100.0, 1, 900, 1.0f, true, wave, 0 },
            { 44100.0, 0, 1400, 1.0f, false, spear, 0 },
            { 48000.0, 0, 700, 1.0f, true, pulse, 0 },
            { 96000.0, 1, 500, 0.0f, true, spear, 0 },     // fits, with one sample to spare
            { 96000.0, 2, 1400, 0.0f, false, bloom, 0 },   // the same
            { 96000.0, 0, 300, 1.0f, true, bloom, 0 },
            { 192000.0, 2, 100, 1.0f, true, sigh, 0 },     // fits
            { 192000.0, 1, 1400, 1.0f, false, wave, 0 },
        };

        std::vector<SwellRoomCase> cases;
        for (const int rsMode : { 0, 1 })
            for (auto row : rows)
            {
                row.rsMode = rsMode;
                cases.push_back (row);
            }
        return cases;
    }()),
    [] (const testing::TestParamInfo<SwellRoomCase>& param)
    {
        const auto& c = param.param;
        return std::string (c.rsMode == 0 ? "Reverb" : "Spectral") + std::to_string ((int) c.rate) + "Hz"
               + std::to_string (c.latencyMode) + "Latency" + std::to_string (c.lengthMs) + "ms"
               + (c.dynamics > 0.0f ? "Dynamics" : "") + (c.bright ? "Bright" : "Dark") + curveTexts[c.curve];
    });
