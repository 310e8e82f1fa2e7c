#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/CurvePoints.h"

#include <cstdint>
#include <functional>

// The drawable curve inside a module panel: control points on a quarter-grid plot, edited
// with the mouse and sampled into a 1024-entry table by raised-cosine interpolation.
// Message thread only; it knows nothing of the processor, its panel reads points and table.
class CurveEditor : public juce::Component,
                    public juce::SettableTooltipClient,
                    public juce::Timer
{
public:
    static constexpr int tableSize = 1024;

    CurveEditor();
    ~CurveEditor() override;

    // Lists of fewer than 2 points are ignored; otherwise sorts by x, rebuilds, notifies.
    void setPoints (CurvePoints newPoints);
    void setAccent (juce::Colour newAccent);
    void setShowUnityLine (bool shouldShow);

    // The module just fired: full glow, decaying on a 16 ms timer.
    void lightGlow();

    // Out at once, with no decay (the host stopped).
    void putOutGlow();

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    void timerCallback() override;

    // Called when an edit is complete (after setPoints, a deletion, or a mouse release
    // that followed an edit).
    std::function<void()> onChange;

    // Sorted by ascending x, x and y in 0..1; never fewer than 2 points.
    CurvePoints points { { 0.0f, 0.5f }, { 1.0f, 0.5f } };

    // The curve sampled at x = i / 1023, raw values 0..1.
    float table[tableSize] {};

    // Read-only outside the editor (the panel and the tests look at them).
    std::int32_t dragIndex = -1;
    std::int32_t hoverIndex = -1;
    bool pointsChanged = false;
    float glow = 0.0f;
    juce::Colour accent { 0xFFFFFFFF };
    bool showUnityLine = false;

private:
    void rebuildTable();
    juce::Point<float> toNormalised (juce::Point<float> pixel) const;
    std::int32_t findPointAt (juce::Point<float> pixel) const;

    juce::Point<float> toPixel (juce::Point<float> curvePoint) const;
    float plotWidth() const;
    float plotHeight() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveEditor)
};
