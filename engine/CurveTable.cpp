/*
 * Turns a module's point list into the fixed-size table it plays. The points are stably sorted by
 * x, sampled with raised-cosine easing between neighbours, and each sample is then mapped into the
 * module's range, with non-finite values replaced.
 */
#include "CurveTable.h"

#include <algorithm>
#include <cmath>

void sortCurvePoints (CurvePoints& points)
{
    std::stable_sort (points.begin(), points.end(),
                      [] (const juce::Point<float>& a, const juce::Point<float>& b) { return a.x < b.x; });
}

void sampleCurve (const CurvePoints& points, float* table, int size) noexcept
{
    const auto n = (int) points.size();

    if (n < 2)
    {
        std::fill (table, table + size, 0.5f);
        return;
    }

    int seg = 0;

    for (int j = 0; j < size; ++j)
    {
        const auto x = (float) j / (float) (size - 1);

        // x only grows, so seg only moves forward, and it stops at the last segment. The clamp on
        // t below then holds the end values for any x before the first point or after the last.
        while (seg + 1 < n - 1 && x > points[(size_t) seg + 1].x)
            ++seg;

        const auto p0 = points[(size_t) seg];
        const auto p1 = points[(size_t) seg + 1];

        // Equal x gives a step rather than a division by zero.
        const auto t = juce::jlimit (0.0f, 1.0f, (x - p0.x) / std::max (p1.x - p0.x, 0.000001f));
        // Eases between the two points. For example, t 0.5 gives s 0.5, the midpoint, and t 0.25
        // gives s of about 0.146.
        const auto s = (1.0f - std::cos (juce::MathConstants<float>::pi * t)) * 0.5f;

        table[j] = (1.0f - s) * p0.y + s * p1.y;
    }
}

CurveTableMailbox::Table buildCurveTable (CurveModule module, CurvePoints points)
{
    sortCurvePoints (points);

    CurveTableMailbox::Table table;
    sampleCurve (points, table.data(), (int) table.size());

    const bool isSwell = module == CurveModule::reverseSwell;

    for (auto& v : table)
    {
        if (! std::isfinite (v))
            v = isSwell ? 0.0f : 1.0f;
        else
            v = isSwell ? juce::jlimit (0.0f, 1.0f, v) : juce::jlimit (0.0f, 2.0f, 2.0f * v);
    }

    return table;
}
