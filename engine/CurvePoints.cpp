#include "CurvePoints.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace
{
// Fixed notation with four decimals, rounded to the nearest, in the classic locale: what the
// standard stream formatting (and juce::String (x, 4)) writes, without building a stream per
// number.
void appendNumber (std::string& text, float value)
{
    // Exact: a float's 24 significant bits times 10000's 14 fit a double. Rounding that to an
    // integer is then the same correctly rounded result (ties to even) the stream gives.
    const double scaled = (double) value * 10000.0;

    if (! (std::abs (scaled) < 1.0e18))
    {
        char buffer[64];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), (double) value,
                                           std::chars_format::fixed, 4);
        text.append (buffer, result.ptr);
        return;
    }

    const auto units = (unsigned long long) std::abs (std::nearbyint (scaled));

    if (std::signbit (value))
        text += '-';

    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), units / 10000);
    text.append (buffer, result.ptr);

    const auto fraction = (unsigned) (units % 10000);
    const char decimals[] = { '.', (char) ('0' + fraction / 1000), (char) ('0' + fraction / 100 % 10),
                              (char) ('0' + fraction / 10 % 10), (char) ('0' + fraction % 10) };
    text.append (decimals, sizeof (decimals));
}

// A coordinate the curve can hold: a finite float. "nan", "inf" and numbers beyond the float
// range (which a conversion would turn into infinity) give none.
std::optional<float> readCoordinate (const juce::String& field)
{
    const double value = field.getDoubleValue();

    if (! std::isfinite (value) || std::abs (value) > (double) std::numeric_limits<float>::max())
        return std::nullopt;

    return (float) value;
}
} // namespace

juce::String pointsToString (const CurvePoints& points)
{
    // One growing buffer: appending to a juce::String reallocates to the exact new size each
    // time, which made saving a long curve quadratic.
    std::string text;
    text.reserve (points.size() * 16);

    for (const auto& p : points)
    {
        // The reader drops such a point, so it is not written either.
        if (! std::isfinite (p.x) || ! std::isfinite (p.y))
            continue;

        if (! text.empty())
            text += ';';

        appendNumber (text, p.x);
        text += ',';
        appendNumber (text, p.y);
    }

    return juce::String (text);
}

CurvePoints pointsFromString (const juce::String& text)
{
    CurvePoints points;

    if (text.isEmpty())
        return points;

    const auto pairs = juce::StringArray::fromTokens (text, ";", "");

    for (const auto& pair : pairs)
    {
        juce::StringArray fields;
        fields.addTokens (pair, ",", "");

        if (fields.size() != 2)
            continue;

        // A point with a coordinate that is no finite number would poison every table built
        // from the curve.
        const auto x = readCoordinate (fields[0]);
        const auto y = readCoordinate (fields[1]);

        if (x && y)
            points.push_back ({ *x, *y });
    }

    return points;
}

SharedCurve::SharedCurve() : current (std::make_shared<const Snapshot>()) {}

CurvePoints SharedCurve::load() const
{
    return std::atomic_load (&current)->points;
}

SharedCurve::Snapshot SharedCurve::loadSnapshot() const
{
    return *std::atomic_load (&current);
}

void SharedCurve::store (CurvePoints points, int generation)
{
    std::atomic_store (&current, std::shared_ptr<const Snapshot> (
                                     std::make_shared<const Snapshot> (Snapshot { std::move (points), generation })));
}
