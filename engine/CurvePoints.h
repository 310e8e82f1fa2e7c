#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

// A module's custom curve: (x, y) pairs along the swell or envelope.
using CurvePoints = std::vector<juce::Point<float>>;

// Text form: "x,y;x,y" with four decimals per number; the empty list is the empty text. A
// point with a non-finite coordinate is left out.
juce::String pointsToString (const CurvePoints& points);

// Lenient reader: unreadable pieces are skipped, unreadable numbers read as 0, and a pair
// with a coordinate that is not a finite float (nan, inf, out of range) is dropped.
CurvePoints pointsFromString (const juce::String& text);

// A curve list that several non-audio threads (editor, host state calls, presets) read and
// replace, with the template generation it was stored under. A reader always gets one whole
// list and its generation: each store publishes a new immutable snapshot.
class SharedCurve
{
public:
    struct Snapshot
    {
        CurvePoints points;
        int generation = 0;
    };

    SharedCurve();

    CurvePoints load() const;
    Snapshot loadSnapshot() const;
    void store (CurvePoints points, int generation = 0);

private:
    std::shared_ptr<const Snapshot> current;
};
