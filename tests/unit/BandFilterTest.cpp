/*
 * Checks BandFilter, a filter with two one-pole states whose edge coefficients follow 1 −
 * exp(−2π·f/rate). It covers how setBand orders, floors and caps the edges and when it marks the
 * filter active, and that an unset filter passes input unchanged. It also checks that the filter
 * blocks a constant and passes a sine inside the band, and that setBand keeps the running states.
 * Finally, the coefficients must depend only on the last rate and band set.
 */
#include "engine/dsp/BandFilter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// The one-pole coefficient an edge at edgeHz should get. For 1000 Hz at 48 kHz, 2π·1000/48000 ≈
// 0.1309, and the result is 1 − e^−0.1309 ≈ 0.1227.
float expectedCoefficient (double edgeHz, double sampleRate)
{
    return (float) (1.0 - std::exp (-2.0 * 3.14159265358979323846 * edgeHz / sampleRate));
}

// Peak output over the second half of a few periods of a unit sine, once the filter has settled.
float sineGain (BandFilter& filter, double frequency, double sampleRate)
{
    // Two seconds of samples. Only samples past the first second count toward the peak, so the
    // start-up transient of the two states is left out.
    const int total = (int) (sampleRate * 2.0);
    float peak = 0.0f;

    for (int i = 0; i < total; ++i)
    {
        const float y = filter.processSample ((float) std::sin (2.0 * 3.14159265358979323846 * frequency * i / sampleRate));
        if (i > total / 2)
            peak = std::max (peak, std::abs (y));
    }

    return peak;
}
} // namespace

TEST (BandFilter, EdgesGiveActiveFlagAndCoefficients)
{
    // fLo and fHi are the edges the coefficients should come from after setBand has swapped,
    // floored and capped the inputs; active says whether the filter runs at all.
    struct Case { double rate; float low, high; bool active; double fLo, fHi; };
    // Together the rows show the filter stays inactive only while the sorted low edge is at most
    // 25 Hz and the high edge at least 19000 Hz; half a hertz or one hertz inside either limit
    // activates it. At 32 kHz the cap is 0.49 × 32000 = 15680 Hz, which also catches both reversed
    // edges of the 30000/25000 row.
    const Case cases[] = {
        { 48000.0, 20.0f, 20000.0f, false, 20.0, 20000.0 },     // parameter defaults
        { 48000.0, 19000.0f, 25.0f, false, 25.0, 19000.0 },     // reversed, then at both limits
        { 48000.0, 25.0f, 19000.0f, false, 25.0, 19000.0 },
        { 48000.0, 25.5f, 19000.0f, true, 25.5, 19000.0 },
        { 48000.0, 25.0f, 18999.0f, true, 25.0, 18999.0 },
        { 48000.0, 20.0f, 18000.0f, true, 20.0, 18000.0 },
        { 32000.0, 100.0f, 20000.0f, true, 100.0, 15680.0 },    // 0.49 x rate
        { 32000.0, 30000.0f, 25000.0f, true, 15680.0, 15680.0 },
        { 48000.0, 1.0f, 1000.0f, true, 5.0, 1000.0 },           // 5 Hz floor
        { 48000.0, -40.0f, 2.0f, true, 5.0, 5.0 },
        { 48000.0, 1000.0f, 1000.0f, true, 1000.0, 1000.0 },
        { 44100.0, 300.0f, 3000.0f, true, 300.0, 3000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz: " << c.low << " .. " << c.high);
        BandFilter filter (c.rate);
        filter.setBand (c.low, c.high);

        EXPECT_EQ (filter.isActive(), c.active);
        EXPECT_FLOAT_EQ (filter.getLoCoeff(), expectedCoefficient (c.fLo, c.rate));
        EXPECT_FLOAT_EQ (filter.getHiCoeff(), expectedCoefficient (c.fHi, c.rate));
    }
}

TEST (BandFilter, SampleRateSetterMatchesConstructor)
{
    // Setting the rate after default construction must give the same coefficients, bit for bit, as
    // passing it to the constructor.
    BandFilter a (32000.0), b;
    b.setSampleRate (32000.0);
    a.setBand (100.0f, 20000.0f);
    b.setBand (100.0f, 20000.0f);
    EXPECT_EQ (a.getHiCoeff(), b.getHiCoeff());
    EXPECT_EQ (a.getLoCoeff(), b.getLoCoeff());
}

TEST (BandFilter, FilterWithoutBandPassesInputUnchanged)
{
    // A default-constructed filter has no band and is inactive, so processSample must return each
    // sample exactly.
    BandFilter filter;
    EXPECT_FALSE (filter.isActive());

    juce::Random random (7);
    for (int i = 0; i < 5000; ++i)
    {
        const float x = random.nextFloat() * 2.0f - 1.0f;
        ASSERT_EQ (filter.processSample (x), x) << i;
    }
}

TEST (BandFilter, ConstantInputSettlesToZero)
{
    BandFilter filter (48000.0);
    filter.setBand (100.0f, 5000.0f);

    float y = 1.0f;
    // One second of a constant 1. The band passes no DC, so the output decays toward zero.
    for (int i = 0; i < 48000; ++i)
        y = filter.processSample (1.0f);

    EXPECT_NEAR (y, 0.0f, 1.0e-4f);
}

TEST (BandFilter, PassesTheBandAndRejectsFarBelowIt)
{
    struct Case { double frequency; float minGain, maxGain; };
    const Case cases[] = {
        { 1000.0, 0.85f, 1.0f },   // in the band (first-order skirts)
        { 10.0, 0.0f, 0.12f },     // a decade below the low edge
        { 20000.0, 0.0f, 0.15f },  // a decade above the high edge
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        BandFilter filter (48000.0);
        // Band 100–2000 Hz: 1000 Hz sits inside it, 10 Hz is a decade below the low edge and 20
        // kHz a decade above the high edge. First-order skirts only bring a decade out down to
        // roughly a tenth.
        filter.setBand (100.0f, 2000.0f);
        const float gain = sineGain (filter, c.frequency, 48000.0);
        EXPECT_GE (gain, c.minGain);
        EXPECT_LE (gain, c.maxGain);
    }
}

TEST (BandFilter, NewBandKeepsStatesAndResetClearsThem)
{
    BandFilter filter (48000.0);
    filter.setBand (100.0f, 1000.0f);
    for (int i = 0; i < 100; ++i)
        filter.processSample (0.5f);

    // After 100 samples of 0.5 both states hold history. A new band must leave them as they are,
    // while reset zeroes both.
    const float hi = filter.getHiState(), lo = filter.getLoState();
    ASSERT_NE (hi, 0.0f);
    filter.setBand (300.0f, 3000.0f);
    EXPECT_EQ (filter.getHiState(), hi);
    EXPECT_EQ (filter.getLoState(), lo);

    filter.reset();
    EXPECT_EQ (filter.getHiState(), 0.0f);
    EXPECT_EQ (filter.getLoState(), 0.0f);
}

// A band set again costs nothing, but a new rate or new edges make the coefficients again:
// the filter ends up as one given only its last rate and band.
TEST (BandFilter, BandSetAgainIsTheLastRateAndBand)
{
    struct Step { double rate; float low, high; };
    // The histories: only the rate changes; the high edge moves and comes back; a NaN low edge is
    // set twice; the low edge leaves the inactive default band.
    const std::vector<std::vector<Step>> histories {
        { { 48000.0, 100.0f, 8000.0f }, { 96000.0, 100.0f, 8000.0f } },
        { { 48000.0, 100.0f, 8000.0f }, { 48000.0, 100.0f, 9000.0f }, { 48000.0, 100.0f, 8000.0f } },
        { { 48000.0, std::nanf (""), 8000.0f }, { 48000.0, std::nanf (""), 8000.0f } },
        { { 48000.0, 20.0f, 20000.0f }, { 48000.0, 200.0f, 20000.0f } },
    };

    for (size_t h = 0; h < histories.size(); ++h)
    {
        SCOPED_TRACE (h);
        BandFilter filter;
        for (const auto& step : histories[h])
        {
            filter.setSampleRate (step.rate);
            filter.setBand (step.low, step.high);
        }

        const auto& last = histories[h].back();
        BandFilter fresh (last.rate);
        fresh.setBand (last.low, last.high);
        // Compares bit patterns, so two identical results match even when they are NaN, where ==
        // on floats would fail.
        const auto bits = [] (float x) { uint32_t b; std::memcpy (&b, &x, sizeof (b)); return b; };
        EXPECT_EQ (bits (filter.getHiCoeff()), bits (fresh.getHiCoeff())) << filter.getHiCoeff() << ", expected " << fresh.getHiCoeff();
        EXPECT_EQ (bits (filter.getLoCoeff()), bits (fresh.getLoCoeff())) << filter.getLoCoeff() << ", expected " << fresh.getLoCoeff();
        EXPECT_EQ (filter.isActive(), fresh.isActive());
    }
}
