#include "CurvePoints.h"

juce::String pointsToString (const CurvePoints& points)
{
    juce::String text;

    for (const auto& p : points)
    {
        if (text.isNotEmpty())
            text << ";";

        text << juce::String (p.x, 4) << "," << juce::String (p.y, 4);
    }

    return text;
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

        if (fields.size() == 2)
            points.push_back ({ fields[0].getFloatValue(), fields[1].getFloatValue() });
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
