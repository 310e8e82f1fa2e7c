/*
 * Holds an editable list of curve points, turns mouse gestures into inserts, moves and deletions,
 * and resamples the points into the table that paint draws after every change. The mouse handlers
 * share dragIndex and pointsChanged. mouseDown picks or creates the point to drag, mouseDrag moves
 * it with the end points pinned to x 0 and 1 and inner points kept between their neighbours, and
 * mouseUp reports through onChange once if anything moved. setPoints and right-click deletion
 * report at once. A timer decays the glow that lightGlow sets, and paint turns the glow into fill
 * alpha, brightness and stroke width.
 */
#include "CurveEditor.h"

#include "Palette.h"

#include "engine/CurveTable.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Frame inset from the bounds, plot inset from the frame.
    constexpr float frameInset = 1.0f;
    // Equals frameInset plus plotInset (1 + 8): the pixel of the plot's top-left corner. Both
    // toPixel and toNormalised offset by it, so changing either inset means changing this too.
    constexpr float plotOrigin = 9.0f;
    constexpr float plotInset = 8.0f;

    // Larger than the drawn radius, so a click near a handle still grabs it; with overlapping
    // handles findPointAt returns the lowest index.
    constexpr float handleHitRadius = 8.0f;
    constexpr float handleRadius = 4.0f;
    constexpr float activeHandleRadius = 5.5f;

    // Keeps a dragged inner point strictly between its neighbours.
    constexpr float neighbourGap = 0.001f;

    // Starting from 1.0, multiplying by 0.8 every tick first falls under 0.005 on the 24th tick
    // (0.8^24 ≈ 0.0047), so a glow lasts about 24 × 16 ≈ 384 ms.
    constexpr int glowIntervalMs = 16;
    constexpr float glowDecay = 0.8f;
    constexpr float glowFloor = 0.005f;
}

CurveEditor::CurveEditor()
{
    // Samples the default points so paint has a table before any setPoints call.
    rebuildTable();
}

CurveEditor::~CurveEditor() = default;

//==============================================================================
void CurveEditor::setPoints (CurvePoints newPoints)
{
    // A short list leaves the current points, table and listeners untouched.
    if (newPoints.size() < 2)
        return;

    points = std::move (newPoints);
    // Restores the ascending-x order that mouseDrag's neighbour limits and the end-point pinning
    // rely on.
    sortCurvePoints (points);
    rebuildTable();
    repaint();

    // Only set once the caller has wired it up, so a setPoints call made before that notifies no
    // one.
    if (onChange)
        onChange();
}

void CurveEditor::setAccent (juce::Colour newAccent)
{
    accent = newAccent;
    repaint();
}

void CurveEditor::setShowUnityLine (bool shouldShow)
{
    showUnityLine = shouldShow;
    repaint();
}

void CurveEditor::lightGlow()
{
    glow = 1.0f;
    // Restarting the timer on a fresh fire starts the decay again from full glow.
    startTimer (glowIntervalMs);
    repaint();
}

//==============================================================================
float CurveEditor::plotWidth() const
{
    // A 200 px wide editor gives a 198 px frame and a 182 px plot; the clamps keep a tiny
    // component from yielding negative sizes.
    const auto frameW = std::max ((float) getWidth() - 2.0f * frameInset, 0.0f);
    return std::max (frameW - 2.0f * plotInset, 0.0f);
}

float CurveEditor::plotHeight() const
{
    const auto frameH = std::max ((float) getHeight() - 2.0f * frameInset, 0.0f);
    return std::max (frameH - 2.0f * plotInset, 0.0f);
}

juce::Point<float> CurveEditor::toPixel (juce::Point<float> curvePoint) const
{
    // y is flipped so that curve value 1 is at the top: y 0.5 in a 100 px plot lands 50 px below
    // plotOrigin.
    return { plotOrigin + curvePoint.x * plotWidth(),
             plotOrigin + (1.0f - curvePoint.y) * plotHeight() };
}

void CurveEditor::rebuildTable()
{
    // The engine samples a module's points the same way: what is drawn is what plays.
    sampleCurve (points, table, tableSize);
}

juce::Point<float> CurveEditor::toNormalised (juce::Point<float> pixel) const
{
    const auto plotW = plotWidth();
    const auto plotH = plotHeight();

    // Without this the divisions below would be by zero or close to it. The result is not clamped,
    // so a pixel in the margin maps outside 0..1 and callers clamp it themselves.
    if (plotW < 1.0f || plotH < 1.0f)
        return { 0.5f, 0.5f };

    return { (pixel.x - plotOrigin) / plotW, 1.0f - (pixel.y - plotOrigin) / plotH };
}

std::int32_t CurveEditor::findPointAt (juce::Point<float> pixel) const
{
    for (size_t i = 0; i < points.size(); ++i)
        if (toPixel (points[i]).getDistanceFrom (pixel) <= handleHitRadius)
            return (std::int32_t) i;

    return -1;
}

//==============================================================================
void CurveEditor::mouseMove (const juce::MouseEvent& e)
{
    const auto i = findPointAt (e.position);

    // Repaints only when the hovered handle changes, so mouse motion over the same handle draws
    // nothing.
    if (i != hoverIndex)
    {
        hoverIndex = i;
        repaint();
    }
}

void CurveEditor::mouseExit (const juce::MouseEvent&)
{
    if (hoverIndex != -1)
    {
        hoverIndex = -1;
        repaint();
    }
}

void CurveEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto i = findPointAt (e.position);
    const auto n = (std::int32_t) points.size();

    // A right click on empty space or on an end point does nothing at all: it never starts a drag
    // or adds a point.
    if (e.mods.isRightButtonDown())
    {
        // The end points anchor the curve and are never deleted.
        if (i > 0 && i < n - 1)
        {
            points.erase (points.begin() + i);
            rebuildTable();
            pointsChanged = true;
            repaint();

            if (onChange)
                onChange();
        }

        return;
    }

    // Grabbing an existing handle changes nothing yet; a click without movement leaves
    // pointsChanged false, so mouseUp sends no notification.
    if (i >= 0)
    {
        dragIndex = i;
        return;
    }

    auto p = toNormalised (e.position);
    // Clamping puts a click in the margin between frame and plot onto the plot's edge.
    p = { juce::jlimit (0.0f, 1.0f, p.x), juce::jlimit (0.0f, 1.0f, p.y) };

    points.push_back (p);
    sortCurvePoints (points);

    // The new point is dragged at once; notification waits for the release.
    const auto found = std::find (points.begin(), points.end(), p);
    // Sorting may have moved the new point, so its index is looked up by value.
    dragIndex = (std::int32_t) std::distance (points.begin(), found);

    rebuildTable();
    pointsChanged = true;
    repaint();
}

void CurveEditor::mouseDrag (const juce::MouseEvent& e)
{
    const auto n = (std::int32_t) points.size();

    // Covers both "no drag in progress" (-1) and an index left stale by a shorter list.
    if (dragIndex < 0 || dragIndex >= n)
        return;

    const auto p = toNormalised (e.position);
    const auto y = juce::jlimit (0.0f, 1.0f, p.y);
    float x;

    // End points keep x at 0 and 1 and move only vertically.
    if (dragIndex == 0)
    {
        x = 0.0f;
    }
    else if (dragIndex == n - 1)
    {
        x = 1.0f;
    }
    else
    {
        // Lower limit first: with neighbours closer than twice the gap it wins.
        const auto lo = points[(size_t) dragIndex - 1].x + neighbourGap;
        // With neighbours at x 0.3 and 0.5, a mouse at 0.7 gives 0.499 and a mouse at 0.1 gives
        // 0.301.
        x = p.x < lo ? lo : std::min (p.x, points[(size_t) dragIndex + 1].x - neighbourGap);
    }

    points[(size_t) dragIndex] = { x, y };
    // The table follows every drag step so the drawn curve tracks the mouse; listeners hear only
    // at release.
    rebuildTable();
    pointsChanged = true;
    repaint();
}

void CurveEditor::mouseUp (const juce::MouseEvent&)
{
    // Every release ends the drag and sends at most one notification per gesture.
    dragIndex = -1;

    if (pointsChanged && onChange)
        onChange();

    pointsChanged = false;
}

void CurveEditor::putOutGlow()
{
    // Stops first so no later tick repaints from the zeroed glow.
    stopTimer();

    if (glow != 0.0f)
    {
        glow = 0.0f;
        repaint();
    }
}

//==============================================================================
void CurveEditor::timerCallback()
{
    glow *= glowDecay;

    if (glow < glowFloor)
    {
        glow = 0.0f;
        stopTimer();
    }

    repaint();
}

void CurveEditor::paint (juce::Graphics& g)
{
    const auto frame = juce::Rectangle<float> (frameInset, frameInset,
                                               std::max ((float) getWidth() - 2.0f * frameInset, 0.0f),
                                               std::max ((float) getHeight() - 2.0f * frameInset, 0.0f));
    g.setColour (paletteSurface);
    g.fillRoundedRectangle (frame, 4.0f);
    g.setColour (paletteBorder);
    g.drawRoundedRectangle (frame, 4.0f, 1.0f);

    const auto plotW = plotWidth();
    const auto plotH = plotHeight();

    // Below 10 px only the frame is drawn: no grid, curve or handles.
    if (plotW < 10.0f || plotH < 10.0f)
        return;

    const auto left = plotOrigin;
    const auto top = plotOrigin;
    const auto right = plotOrigin + plotW;
    const auto bottom = plotOrigin + plotH;

    g.setColour (paletteBorder.withAlpha (0.4f));

    // Three inner lines each way split the plot into quarters.
    for (int k = 1; k <= 3; ++k)
    {
        const auto gx = left + plotW * (float) k / 4.0f;
        const auto gy = top + plotH * (float) k / 4.0f;
        g.drawLine (gx, top, gx, bottom, 0.5f);
        g.drawLine (left, gy, right, gy, 0.5f);
    }

    if (showUnityLine)
    {
        const float dashes[] = { 4.0f, 4.0f };
        // Mid height is table value 0.5.
        const auto yU = top + plotH * 0.5f;
        g.setColour (paletteUnityLine.withAlpha (0.6f));
        g.drawDashedLine ({ left, yU, right, yU }, dashes, juce::numElementsInArray (dashes), 1.0f);
    }

    // A quarter of the table is plenty at this size.
    juce::Path curve;

    // Visits entries 0, 4, … 1020, so the line ends at 1020/1023 of the width.
    for (int i = 0; i < tableSize; i += 4)
    {
        const auto vx = left + plotW * ((float) i / (float) (tableSize - 1));
        // Table values 0..1 map straight onto the plot height, 1 at the top.
        const auto vy = top + (1.0f - table[i]) * plotH;

        if (i == 0)
            curve.startNewSubPath (vx, vy);
        else
            curve.lineTo (vx, vy);
    }

    // The stroke path closed down to both bottom corners gives the area under the curve.
    auto fill = curve;
    fill.lineTo (right, bottom);
    fill.lineTo (left, bottom);
    fill.closeSubPath();
    // Fill alpha runs from 0.1 at rest to 0.28 at full glow; the stroke below widens from 1.6 to
    // 3.0 px.
    g.setColour (accent.withAlpha (glow * 0.18f + 0.1f));
    g.fillPath (fill);

    g.setColour (accent.brighter (glow * 0.4f).withAlpha ((juce::uint8) 230));
    g.strokePath (curve, juce::PathStrokeType (glow * 1.4f + 1.6f,
                                               juce::PathStrokeType::curved,
                                               juce::PathStrokeType::rounded));

    for (size_t j = 0; j < points.size(); ++j)
    {
        // A hovered or dragged handle is drawn larger and in the ink colour.
        const auto active = (std::int32_t) j == dragIndex || (std::int32_t) j == hoverIndex;
        const auto radius = active ? activeHandleRadius : handleRadius;
        const auto centre = toPixel (points[j]);

        g.setColour (active ? paletteInk : accent);
        g.fillEllipse (centre.x - radius, centre.y - radius, 2.0f * radius, 2.0f * radius);
    }
}
