#include "engine/CurvePoints.h"
#include "support/Growth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
CurvePoints list (std::initializer_list<juce::Point<float>> p) { return CurvePoints (p); }

std::string show (const CurvePoints& points)
{
    std::string s;
    for (const auto& p : points)
        s += "(" + std::to_string (p.x) + ", " + std::to_string (p.y) + ")";
    return s;
}
} // namespace

TEST (CurveText, WritesFourDecimalsJoinedBySemicolons)
{
    struct Case { CurvePoints points; const char* text; };
    const Case cases[] = {
        { list ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } }), "0.0000,0.0000;1.0000,1.0000" },
        { list ({ { 0.0f, 0.5f }, { 0.5f, 0.0f }, { 1.0f, 0.5f } }), "0.0000,0.5000;0.5000,0.0000;1.0000,0.5000" },
        { list ({ { 0.55f, 0.1f } }), "0.5500,0.1000" },
        { {}, "" },
        // Order and values as they are: no sorting, no clamping, rounding to the nearest.
        { list ({ { 1.5f, -2.0f }, { 0.0f, 0.0f } }), "1.5000,-2.0000;0.0000,0.0000" },
        { list ({ { 0.12346f, 0.99996f } }), "0.1235,1.0000" },
        { list ({ { 0.00001f, 123456.0f } }), "0.0000,123456.0000" },   // fixed notation, no exponent
        { list ({ { -0.25f, 1.0e7f } }), "-0.2500,10000000.0000" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pointsToString (c.points), juce::String (c.text)) << show (c.points);
}

TEST (CurveText, ReadsLenientlyInTextOrder)
{
    struct Case { const char* text; CurvePoints points; };
    const Case cases[] = {
        { "", {} },
        { "0.0000,0.0000;1.0000,1.0000", list ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } }) },
        { "0.5,0.25;bad;1,2,3;;0.75,x", list ({ { 0.5f, 0.25f }, { 0.75f, 0.0f } }) },
        { "1,1;0,0", list ({ { 1.0f, 1.0f }, { 0.0f, 0.0f } }) },
        { "1.5,-2", list ({ { 1.5f, -2.0f } }) },
        { "0.5,0.5;0.5,0.5", list ({ { 0.5f, 0.5f }, { 0.5f, 0.5f } }) },      // duplicates kept
        { ";0.2,0.3;", list ({ { 0.2f, 0.3f } }) },
        { "  0.2,\t0.3", list ({ { 0.2f, 0.3f } }) },                          // leading white space
        { "0.2abc,7q", list ({ { 0.2f, 7.0f } }) },                             // number read from the start
        { "0.1,0.2,", {} },                                                    // three fields
        { ",", list ({ { 0.0f, 0.0f } }) },                                    // two empty fields
        { "\"0.1,0.2\";0.3,0.4", list ({ { 0.0f, 0.2f }, { 0.3f, 0.4f } }) },   // quotes are plain text
        { "x", {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pointsFromString (c.text), c.points) << "\"" << c.text << "\" gave " << show (pointsFromString (c.text));
}

TEST (CurveText, RoundTripKeepsFourDecimals)
{
    juce::Random random (7);
    CurvePoints points;
    for (int i = 0; i < 200; ++i)
        points.push_back ({ random.nextFloat(), random.nextFloat() });

    const auto back = pointsFromString (pointsToString (points));
    ASSERT_EQ (back.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i)
    {
        EXPECT_NEAR (back[i].x, points[i].x, 0.00005f + 1.0e-7f);
        EXPECT_NEAR (back[i].y, points[i].y, 0.00005f + 1.0e-7f);
    }

    // Text that came from the writer reads back to itself.
    EXPECT_EQ (pointsToString (back), pointsToString (points));
}

// A coordinate that is no finite float would poison every table built from the curve: the
// reader drops the whole pair, and the writer leaves such a point out.
TEST (CurveText, NonFiniteCoordinatesAreDropped)
{
    struct Case { const char* text; CurvePoints points; };
    const Case cases[] = {
        { "0,nan;0.5,0.5", list ({ { 0.5f, 0.5f } }) },
        { "nan,0;0.5,0.5", list ({ { 0.5f, 0.5f } }) },
        { "0.1,inf;0.2,-inf;inf,0.3;0.4,0.4", list ({ { 0.4f, 0.4f } }) },
        { "0.1,1e39;-1e39,0.2;0.3,3e38", list ({ { 0.3f, 3.0e38f } }) },   // beyond the float range
        { "0,NaN;1,Infinity", {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pointsFromString (c.text), c.points) << "\"" << c.text << "\" gave " << show (pointsFromString (c.text));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ (pointsToString (list ({ { 0.0f, nan }, { 0.25f, 0.5f }, { inf, 0.0f }, { 1.0f, -inf } })),
               juce::String ("0.2500,0.5000"));
}

// Saving and reading are linear in the number of points: a quadratic writer took seconds
// for a curve of 200,000. Ten times the points take less than five times as long as ten
// curves of the points (about as long), where quadratic code takes ten times as long.
TEST (CurveText, LongCurvesWriteAndReadInLinearTime)
{
    const auto wave = [] (int count)
    {
        CurvePoints points;
        for (int i = 0; i < count; ++i)
            points.push_back ({ (float) i / (float) count, 0.5f + 0.4f * std::sin ((float) i * 0.001f) });
        return points;
    };

    const auto write = growth::tenfold ([&] (int n) -> growth::Job
    {
        return [points = wave (n)] { EXPECT_FALSE (pointsToString (points).isEmpty()); };
    }, 10000);

    const auto read = growth::tenfold ([&] (int n) -> growth::Job
    {
        return [text = pointsToString (wave (n)), n] { EXPECT_EQ (pointsFromString (text).size(), (size_t) n); };
    }, 10000);

    EXPECT_LT (write.ratio(), 5.0) << write;
    EXPECT_LT (read.ratio(), 5.0) << read;
    RecordProperty ("writeGrowth", write.describe());
    RecordProperty ("readGrowth", read.describe());
}

// The writer's numbers are the standard stream's, rounding ties and signs included.
TEST (CurveText, NumbersMatchTheStreamFormatting)
{
    juce::Random random (3);
    std::vector<float> values { 0.0f, -0.0f, 0.00005f, -0.00005f, 0.00015f, 0.12345f, 2.5e-5f, -2.5e-5f, 1.0e6f,
                                123456.789f, -98765.4321f, 3.0e38f, -3.0e38f, 1.0e15f, 9.2e14f, 0.99995f };
    for (int i = 0; i < 20000; ++i)
        values.push_back ((random.nextFloat() - 0.5f) * std::pow (10.0f, (float) random.nextInt (12) - 4.0f));
    for (int i = 0; i < 2000; ++i)
        values.push_back ((float) random.nextInt (200000) / 20000.0f + 0.00005f);   // ties and near-ties

    for (const float v : values)
    {
        const auto expected = juce::String (v, 4) + "," + juce::String (-v, 4);
        ASSERT_EQ (pointsToString (list ({ { v, -v } })), expected) << v;
    }
}
