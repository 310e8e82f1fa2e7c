/*
 * Tests CurveEditor by calling its mouse handlers directly with hand-built JUCE mouse events, then
 * reading its public state (points, table, dragIndex, hoverIndex, pointsChanged, glow). Some tests
 * also paint the editor into an image and check single pixels against palette colours. The fixture
 * sizes the editor to 218 x 119, and pixelOf turns curve coordinates into pixels of the plot
 * inside that size. load installs onChange only after the points are in place, so `changes` counts
 * just the notifications caused by the gesture under test. Gestures follow the order press, drag,
 * release, and the checks show that notification comes on release.
 */
#include "gui/CurveEditor.h"
#include "gui/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{
// 218 x 119 gives a plot of 200 x 101 at (9, 9); the middle of the plot is the pixel row 59.
constexpr int editorW = 218;
constexpr int editorH = 119;

// Flips y because pixel rows grow downwards: (0.25, 0.75) maps to (9 + 50, 9 + 0.25 * 101) = (59,
// 34.25).
juce::Point<float> pixelOf (float x, float y)
{
    return { 9.0f + x * 200.0f, 9.0f + (1.0f - y) * 101.0f };
}

// Builds a readable dump of a point list for failure messages; std::to_string prints six decimals.
std::string show (const CurvePoints& points)
{
    std::string s;
    for (const auto& p : points)
        s += "(" + std::to_string (p.x) + ", " + std::to_string (p.y) + ")";
    return s;
}

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // True when a channel differs by more than tolerance, so a tolerance of 0 demands an exact
    // match.
    const auto off = [&] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) > tolerance; };

    // Alpha is compared too, so a half-transparent pixel fails against an opaque expectation.
    if (off (actual.getRed(), expected.getRed()) || off (actual.getGreen(), expected.getGreen())
        || off (actual.getBlue(), expected.getBlue()) || off (actual.getAlpha(), expected.getAlpha()))
        return ::testing::AssertionFailure() << actual.toString() << " is not " << expected.toString();

    return ::testing::AssertionSuccess();
}

// Sorted, with distinct x values; point 1 sits at pixel (89, 49.4), which several tests grab or
// hover.
const CurvePoints fourPoints { { 0.0f, 0.2f }, { 0.4f, 0.6f }, { 0.6f, 0.3f }, { 1.0f, 0.8f } };

class CurveEditorTest : public ::testing::Test
{
protected:
    // Default-constructed; SetUp gives it its size before each test body runs.
    CurveEditor editor;
    // Tests that loop over cases on the shared fixture reset this by hand.
    int changes = 0;

    void SetUp() override { editor.setSize (editorW, editorH); }

    // Loads points the way the panel does: before the callback is installed.
    void load (const CurvePoints& points)
    {
        // setPoints itself calls onChange (SetPointsIgnoresShortListsAndSortsOthers counts it), so
        // clearing the callback first keeps the load out of `changes`.
        editor.onChange = nullptr;
        editor.setPoints (points);
        editor.onChange = [this] { ++changes; };
    }

    // The position doubles as the mouse-down position, the editor is both event and original
    // component, and the click count is 1; the default modifiers mark the left button as held.
    juce::MouseEvent mouseAt (juce::Point<float> position,
                              juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &editor, &editor, now, position, now, 1, false);
    }

    void press (juce::Point<float> p) { editor.mouseDown (mouseAt (p)); }
    void rightPress (juce::Point<float> p) { editor.mouseDown (mouseAt (p, juce::ModifierKeys::rightButtonModifier)); }
    void drag (juce::Point<float> p) { editor.mouseDrag (mouseAt (p)); }
    // Passes no modifiers, so no button appears held on the way up.
    void release (juce::Point<float> p) { editor.mouseUp (mouseAt (p, {})); }

    // Starts from a cleared ARGB image the editor's size, so pixels the editor leaves unpainted
    // stay transparent.
    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (image);
        editor.paintEntireComponent (g, false);
        return image;
    }
};
} // namespace

//==============================================================================
TEST_F (CurveEditorTest, StartsFlatAtTheMiddle)
{
    // The default curve is two points at y = 0.5, so every table entry is exactly 0.5.
    EXPECT_EQ (editor.points, (CurvePoints { { 0.0f, 0.5f }, { 1.0f, 0.5f } }));
    for (int i = 0; i < CurveEditor::tableSize; ++i)
        ASSERT_EQ (editor.table[i], 0.5f) << "entry " << i;

    EXPECT_EQ (editor.dragIndex, -1);
    EXPECT_EQ (editor.hoverIndex, -1);
    EXPECT_FALSE (editor.pointsChanged);
    EXPECT_EQ (editor.glow, 0.0f);
    EXPECT_FALSE (editor.isTimerRunning());
    EXPECT_EQ (editor.accent, juce::Colour (0xFFFFFFFF));
    EXPECT_FALSE (editor.showUnityLine);

    // The white stroke runs along the middle row, away from the handles and the grid.
    const auto image = render();
    // All four columns lie inside the plot (x 9 to 208); row 50 is above the curve and shows bare
    // surface, and row 68 is below it and shows surface under a white fill at alpha 26, about a
    // tenth.
    for (int x : { 30, 80, 130, 190 })
    {
        const auto onCurve = image.getPixelAt (x, 59);
        EXPECT_GT (onCurve.getRed(), 240) << "x " << x;
        EXPECT_GT (onCurve.getBlue(), 240) << "x " << x;
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 50), paletteSurface, 2)) << "x " << x;
        EXPECT_TRUE (colourNear (image.getPixelAt (x, 68), paletteSurface.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 26)), 2))
            << "x " << x;
    }
}

TEST_F (CurveEditorTest, SetPointsIgnoresShortListsAndSortsOthers)
{
    load (fourPoints);
    // Snapshot of the table, so the short-list cases can prove it was not rebuilt.
    const auto tableBefore = std::vector<float> (std::begin (editor.table), std::end (editor.table));

    // Lists with fewer than two points are dropped whole: points, table and callback all stay as
    // they were.
    for (const auto& shortList : { CurvePoints {}, CurvePoints { { 0.3f, 0.9f } } })
    {
        editor.setPoints (shortList);
        EXPECT_EQ (editor.points, fourPoints);
        EXPECT_EQ (std::vector<float> (std::begin (editor.table), std::end (editor.table)), tableBefore);
        EXPECT_EQ (changes, 0);
    }

    // A reversed list is sorted by x and the table is rebuilt; this is the first notification
    // `changes` sees.
    editor.setPoints ({ { 1.0f, 1.0f }, { 0.5f, 0.25f }, { 0.0f, 0.0f } });
    EXPECT_EQ (editor.points, (CurvePoints { { 0.0f, 0.0f }, { 0.5f, 0.25f }, { 1.0f, 1.0f } }));
    EXPECT_EQ (editor.table[0], 0.0f);
    EXPECT_EQ (editor.table[1023], 1.0f);
    EXPECT_EQ (changes, 1);

    // Neither clamped nor validated: the panel decides what it loads.
    editor.setPoints ({ { -0.5f, 2.0f }, { 1.5f, -1.0f } });
    EXPECT_EQ (editor.points, (CurvePoints { { -0.5f, 2.0f }, { 1.5f, -1.0f } }));
    EXPECT_EQ (changes, 2);
}

TEST_F (CurveEditorTest, TablePassesThroughPointsWithZeroSlope)
{
    editor.setPoints ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } });
    EXPECT_EQ (editor.table[0], 0.0f);
    EXPECT_EQ (editor.table[1023], 1.0f);
    // Entry 511 stands for x = 511 / 1023 ≈ 0.4995, so a symmetric rise from 0 to 1 gives nearly
    // 0.5, hence the tolerance.
    EXPECT_NEAR (editor.table[511], 0.5f, 0.002f);

    // Flat ends: the first and last steps are a thousand times smaller than the middle one.
    const auto middleStep = editor.table[512] - editor.table[511];
    EXPECT_GT (middleStep, 0.001f);
    EXPECT_LT (editor.table[1] - editor.table[0], middleStep / 500.0f);
    EXPECT_LT (editor.table[1023] - editor.table[1022], middleStep / 500.0f);
    // With zero slopes at both ends, a two-point rise must never dip or overshoot between entries.
    for (int i = 1; i < CurveEditor::tableSize; ++i)
        ASSERT_GE (editor.table[i], editor.table[i - 1]) << "entry " << i;

    // An inner point on a table entry is hit exactly and is a local peak.
    const auto peakX = 256.0f / 1023.0f;
    editor.setPoints ({ { 0.0f, 0.2f }, { peakX, 0.9f }, { 1.0f, 0.4f } });
    EXPECT_FLOAT_EQ (editor.table[256], 0.9f);
    EXPECT_LT (editor.table[255], 0.9f);
    EXPECT_LT (editor.table[257], 0.9f);
    // The neighbour stays within 0.0001 of the peak, as a zero slope at the point requires.
    EXPECT_GT (editor.table[255], 0.8999f);

    // Outside the first and last points the curve holds their values.
    editor.setPoints ({ { 0.25f, 0.2f }, { 0.75f, 0.8f } });
    EXPECT_FLOAT_EQ (editor.table[0], 0.2f);
    EXPECT_FLOAT_EQ (editor.table[200], 0.2f);
    EXPECT_FLOAT_EQ (editor.table[800], 0.8f);
    EXPECT_FLOAT_EQ (editor.table[1023], 0.8f);

    // Two points at the same x make a step.
    editor.setPoints ({ { 0.0f, 0.0f }, { 0.5f, 0.0f }, { 0.5f, 1.0f }, { 1.0f, 1.0f } });
    EXPECT_EQ (editor.table[511], 0.0f);
    EXPECT_EQ (editor.table[512], 1.0f);
}

//==============================================================================
TEST_F (CurveEditorTest, ClickOnEmptySpaceAddsAClampedPointAndNotifiesOnRelease)
{
    struct Case { const char* where; juce::Point<float> pixel; juce::Point<float> added; };
    // Worked mappings: (3, 20) gives x = -6/200, clamped to 0, and y = 1 - 11/101; (109, 3) gives
    // x = 100/200 = 0.5 and y above 1, clamped to 1; (59, 115) gives x = 0.25 and y below 0,
    // clamped to 0; (215, 90) gives x above 1, clamped to 1.
    const Case cases[] = {
        { "inside the plot", pixelOf (0.25f, 0.75f), { 0.25f, 0.75f } },
        { "left margin", { 3.0f, 20.0f }, { 0.0f, 1.0f - 11.0f / 101.0f } },
        { "top margin", { 109.0f, 3.0f }, { 0.5f, 1.0f } },
        { "bottom margin", { 59.0f, 115.0f }, { 0.25f, 0.0f } },
        { "right margin", { 215.0f, 90.0f }, { 1.0f, 1.0f - 81.0f / 101.0f } },
        { "outside the bounds", { -40.0f, 300.0f }, { 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        // A fresh editor per case, so each click starts from the default two points and must leave
        // exactly three.
        CurveEditor fresh;
        fresh.setSize (editorW, editorH);
        int notified = 0;
        fresh.onChange = [&] { ++notified; };

        const auto now = juce::Time::getCurrentTime();
        // Built by hand because mouseAt always targets the fixture's editor, not this one.
        const auto event = [&] (juce::ModifierKeys mods) {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), c.pixel, mods,
                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &fresh, &fresh, now, c.pixel, now, 1, false);
        };

        // The press adds the point and grabs it at once, but only marks pointsChanged; nothing is
        // notified yet.
        fresh.mouseDown (event (juce::ModifierKeys::leftButtonModifier));
        ASSERT_EQ (fresh.points.size(), 3u) << show (fresh.points);
        ASSERT_GE (fresh.dragIndex, 0);
        const auto p = fresh.points[(size_t) fresh.dragIndex];
        EXPECT_NEAR (p.x, c.added.x, 1.0e-5f);
        EXPECT_NEAR (p.y, c.added.y, 1.0e-5f);
        // The new point is inserted in x order, even when it shares x = 1 with the last point.
        for (size_t i = 1; i < fresh.points.size(); ++i)
            EXPECT_LE (fresh.points[i - 1].x, fresh.points[i].x) << show (fresh.points);
        EXPECT_TRUE (fresh.pointsChanged);
        EXPECT_EQ (notified, 0);

        // The release sends the single pending notification and clears both the grab and the flag.
        fresh.mouseUp (event ({}));
        EXPECT_EQ (notified, 1);
        EXPECT_EQ (fresh.dragIndex, -1);
        EXPECT_FALSE (fresh.pointsChanged);
    }
}

TEST_F (CurveEditorTest, ClickAtAnExistingXAddsAStep)
{
    // The middle point's pixel x is 109, the same column the press below uses.
    load ({ { 0.0f, 0.0f }, { 0.5f, 0.2f }, { 1.0f, 0.0f } });

    press ({ 109.0f, 3.0f });   // above the plot, straight over the middle point
    ASSERT_EQ (editor.points.size(), 4u);
    EXPECT_EQ (editor.points[(size_t) editor.dragIndex], juce::Point<float> (0.5f, 1.0f));
    // The press maps to (0.5, 1.0), beside the existing (0.5, 0.2), so entries 511 and 512
    // straddle a jump of about 0.8.
    EXPECT_GT (std::abs (editor.table[512] - editor.table[511]), 0.7f);

    // The new point can be dragged at once.
    drag (pixelOf (0.7f, 0.5f));
    // Only y is checked; x stays bound by the point's neighbours.
    EXPECT_NEAR (editor.points[(size_t) editor.dragIndex].y, 0.5f, 1.0e-5f);
    release (pixelOf (0.7f, 0.5f));
    // The add and the drag belong to one press-and-release, so they bring one notification.
    EXPECT_EQ (changes, 1);
}

TEST_F (CurveEditorTest, DraggedPointsKeepTheirLimits)
{
    // Point 2 has limits 0.5 + 0.001 = 0.501 and 0.501 - 0.001 = 0.500, which cross. In `tighter`
    // the neighbours are only 0.0008 apart.
    const CurvePoints tight { { 0.0f, 0.0f }, { 0.5f, 0.1f }, { 0.5005f, 0.5f }, { 0.501f, 0.9f }, { 1.0f, 0.0f } };
    const CurvePoints tighter { { 0.0f, 0.0f }, { 0.5f, 0.1f }, { 0.5004f, 0.5f }, { 0.5008f, 0.9f }, { 1.0f, 0.0f } };

    struct Case { const char* name; CurvePoints start; int index; juce::Point<float> to; juce::Point<float> expected; };
    // The first and last points move only in y; inner points stop 0.001 short of each neighbour.
    // Where the limits cross, the point stops at the limit on the side it is pulled towards.
    const Case cases[] = {
        { "first keeps x = 0", fourPoints, 0, pixelOf (0.3f, 0.7f), { 0.0f, 0.7f } },
        { "first below the plot", fourPoints, 0, { 50.0f, 500.0f }, { 0.0f, 0.0f } },
        { "last keeps x = 1", fourPoints, 3, pixelOf (0.2f, 0.1f), { 1.0f, 0.1f } },
        { "last above the plot", fourPoints, 3, { 100.0f, -80.0f }, { 1.0f, 1.0f } },
        { "inner moves freely", fourPoints, 1, pixelOf (0.5f, 0.1f), { 0.5f, 0.1f } },
        { "inner stops short of its left neighbour", fourPoints, 1, { -50.0f, 40.0f }, { 0.001f, 1.0f - 31.0f / 101.0f } },
        { "inner stops short of its right neighbour", fourPoints, 1, pixelOf (0.9f, 0.4f), { 0.6f - 0.001f, 0.4f } },
        { "crossed limits, pulled right", tight, 2, pixelOf (0.9f, 0.5f), { 0.501f - 0.001f, 0.5f } },
        { "crossed limits, pulled left", tight, 2, pixelOf (0.1f, 0.5f), { 0.5f + 0.001f, 0.5f } },
        { "neighbours under 0.001 apart", tighter, 2, pixelOf (0.9f, 0.5f), { 0.5008f - 0.001f, 0.5f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        changes = 0;
        load (c.start);
        const auto grabbed = c.start[(size_t) c.index];

        // Pressing on the point's own pixel must grab that index, not add a point.
        press (pixelOf (grabbed.x, grabbed.y));
        ASSERT_EQ (editor.dragIndex, c.index);
        // Each drag places the point from the absolute mouse position, so this intermediate move
        // must leave no trace in the end state.
        drag (pixelOf (0.45f, 0.55f));
        drag (c.to);

        auto expected = c.start;
        expected[(size_t) c.index] = c.expected;
        ASSERT_EQ (editor.points.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            EXPECT_NEAR (editor.points[i].x, expected[i].x, 1.0e-6f) << "point " << i << ": " << show (editor.points);
            EXPECT_NEAR (editor.points[i].y, expected[i].y, 1.0e-5f) << "point " << i << ": " << show (editor.points);
        }
        // The table follows during the drag, not only on release; its ends equal the first and
        // last y exactly.
        EXPECT_EQ (editor.table[0], editor.points.front().y);
        EXPECT_EQ (editor.table[1023], editor.points.back().y);
        // Dragging alone never notifies; the release below does.
        EXPECT_EQ (changes, 0);

        release (c.to);
        EXPECT_EQ (changes, 1);
        EXPECT_EQ (editor.dragIndex, -1);
    }
}

TEST_F (CurveEditorTest, PressAndReleaseWithoutMovingNotifiesNobody)
{
    // Points 1 and 2 are 0.02 * 200 = 4 px apart, so one press lies within reach of both handles.
    load ({ { 0.0f, 0.5f }, { 0.5f, 0.5f }, { 0.52f, 0.5f }, { 1.0f, 0.5f } });
    const auto onSecond = pixelOf (0.52f, 0.5f);

    // The handles of points 1 and 2 overlap: the lower index wins.
    press (onSecond);
    EXPECT_EQ (editor.dragIndex, 1);
    release (onSecond);
    EXPECT_EQ (editor.dragIndex, -1);
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (editor.points.size(), 4u);

    // The hit radius is 8 px, inclusive.
    const auto onLast = pixelOf (1.0f, 0.5f);
    // Exactly 8 px below the last handle: on the radius, so it grabs index 3 and adds nothing.
    press (onLast + juce::Point<float> (0.0f, 8.0f));
    EXPECT_EQ (editor.dragIndex, 3);
    release (onLast);
    EXPECT_EQ (editor.points.size(), 4u);

    // 8.5 px misses every handle, so a fifth point is added and the release notifies.
    press (onLast + juce::Point<float> (0.0f, 8.5f));
    EXPECT_EQ (editor.points.size(), 5u);
    release (onLast);
    EXPECT_EQ (changes, 1);

    // A drag with nothing grabbed is ignored.
    const auto before = editor.points;
    // After the release dragIndex is -1, so this drag moves nothing, and the release adds no
    // notification.
    drag (pixelOf (0.3f, 0.9f));
    EXPECT_EQ (editor.points, before);
    release (pixelOf (0.3f, 0.9f));
    EXPECT_EQ (changes, 1);
}

TEST_F (CurveEditorTest, HoverFollowsOnlyMoveAndExit)
{
    load (fourPoints);

    // 3 px right of point 1 is within its handle's reach, so the move marks it hovered.
    editor.mouseMove (mouseAt (pixelOf (0.4f, 0.6f) + juce::Point<float> (3.0f, 0.0f)));
    EXPECT_EQ (editor.hoverIndex, 1);

    // Press, drag and release leave hoverIndex alone, even though point 1 ends up away from the
    // cursor.
    press (pixelOf (0.4f, 0.6f));
    drag (pixelOf (0.5f, 0.9f));
    release (pixelOf (0.5f, 0.9f));
    EXPECT_EQ (editor.hoverIndex, 1);

    editor.mouseMove (mouseAt (pixelOf (0.8f, 0.1f)));
    EXPECT_EQ (editor.hoverIndex, -1);

    editor.mouseMove (mouseAt (pixelOf (1.0f, 0.8f)));
    EXPECT_EQ (editor.hoverIndex, 3);
    // Exit clears the hover wherever the cursor ends.
    editor.mouseExit (mouseAt ({ 300.0f, 300.0f }));
    EXPECT_EQ (editor.hoverIndex, -1);
}

//==============================================================================
TEST_F (CurveEditorTest, RightClickDeletesOnlyInnerPoints)
{
    struct Case { const char* where; juce::Point<float> pixel; };
    // First and last points cannot be removed, and unlike a left click, a right click on empty
    // space adds nothing.
    const Case ignored[] = {
        { "first point", pixelOf (0.0f, 0.2f) },
        { "last point", pixelOf (1.0f, 0.8f) },
        { "empty space", pixelOf (0.8f, 0.1f) },
    };

    for (const auto& c : ignored)
    {
        SCOPED_TRACE (c.where);
        changes = 0;
        load (fourPoints);

        rightPress (c.pixel);
        EXPECT_EQ (editor.dragIndex, -1);
        drag (pixelOf (0.5f, 0.5f));    // a right-click grabs nothing
        release (pixelOf (0.5f, 0.5f));

        EXPECT_EQ (editor.points, fourPoints);
        EXPECT_EQ (changes, 0);
    }
}

TEST_F (CurveEditorTest, RightClickDeletionNotifiesTwiceAndKeepsTheStaleHover)
{
    load (fourPoints);
    // With a red accent, resting handles can be told apart from the hovered one, which is drawn in
    // ink.
    editor.setAccent (paletteRed);
    editor.mouseMove (mouseAt (pixelOf (0.4f, 0.6f)));
    ASSERT_EQ (editor.hoverIndex, 1);

    // The deletion notifies at once on the press, and the release notifies again.
    rightPress (pixelOf (0.4f, 0.6f));
    EXPECT_EQ (editor.points, (CurvePoints { { 0.0f, 0.2f }, { 0.6f, 0.3f }, { 1.0f, 0.8f } }));
    EXPECT_EQ (changes, 1);
    EXPECT_EQ (editor.dragIndex, -1);
    // hoverIndex still reads 1, which now names the point that was at index 2.
    EXPECT_EQ (editor.hoverIndex, 1);

    // The table follows at once: at x = 0.4 it now lies between 0.2 and 0.3, no longer at 0.6.
    EXPECT_LT (editor.table[409], 0.31f);

    release (pixelOf (0.4f, 0.6f));
    EXPECT_EQ (changes, 2);

    // The point that moved into index 1 is drawn as the hovered one: a larger ink handle.
    const auto image = render();
    const auto moved = pixelOf (0.6f, 0.3f);
    const auto resting = pixelOf (0.0f, 0.2f);
    // Ink at the centre and 4 px out shows the larger hovered handle; the resting handle is red at
    // its centre but not at (+5, +3), about 5.8 px away.
    EXPECT_TRUE (colourNear (image.getPixelAt ((int) moved.x, (int) moved.y), paletteInk, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt ((int) moved.x + 4, (int) moved.y), paletteInk, 2));
    EXPECT_TRUE (colourNear (image.getPixelAt ((int) resting.x, (int) resting.y), paletteRed, 2));
    EXPECT_FALSE (colourNear (image.getPixelAt ((int) resting.x + 5, (int) resting.y + 3), paletteRed, 20));
}

//==============================================================================
TEST_F (CurveEditorTest, SmallPlotsDrawOnlyTheFrame)
{
    // The plot is the editor size minus 18 on each axis (218 gives 200, 119 gives 101); below 10
    // px on either axis only the frame is painted.
    struct Case { int w, h; bool frameOnly; };
    const Case cases[] = {
        { 27, editorH, true },    // plot 9 px wide
        { editorW, 27, true },    // plot 9 px high
        { 12, 12, true },
        { 28, editorH, false },   // plot 10 px wide: drawn
        { editorW, 28, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.w) + " x " + std::to_string (c.h));
        editor.setSize (c.w, c.h);
        editor.setShowUnityLine (true);
        editor.setAccent (paletteGreen);
        editor.setPoints ({ { 0.0f, 0.0f }, { 0.5f, 1.0f }, { 1.0f, 0.3f } });

        const auto image = render();
        int differing = 0;
        // Starting 3 px in from each edge skips the outline; every other pixel must match the
        // surface exactly.
        for (int y = 3; y < c.h - 3; ++y)
            for (int x = 3; x < c.w - 3; ++x)
                if (! colourNear (image.getPixelAt (x, y), paletteSurface, 0))
                    ++differing;

        if (c.frameOnly)
        {
            EXPECT_EQ (differing, 0);
        }
        else
        {
            EXPECT_GT (differing, 0);
        }

        // The outline is still there.
        EXPECT_LT (image.getPixelAt (c.w / 2, 1).getRed(), paletteSurface.getRed() - 10);
    }
}

TEST_F (CurveEditorTest, MouseWorksOnTinyPlots)
{
    // Under 1 px wide every position maps to the middle of the curve.
    editor.setSize (10, editorH);
    load ({ { 0.0f, 0.5f }, { 1.0f, 0.5f } });
    // A width of 10 leaves a plot of -8 px, so the far-off press still adds (0.5, 0.5).
    press ({ 40.0f, 20.0f });
    EXPECT_EQ (editor.points, (CurvePoints { { 0.0f, 0.5f }, { 0.5f, 0.5f }, { 1.0f, 0.5f } }));
    EXPECT_EQ (editor.dragIndex, 1);
    // Even a drag far outside keeps the grabbed point at the middle.
    drag ({ 400.0f, -90.0f });
    EXPECT_EQ (editor.points[1], juce::Point<float> (0.5f, 0.5f));
    release ({ 400.0f, -90.0f });
    EXPECT_EQ (changes, 1);

    // Between 1 and 10 px nothing but the frame is drawn, yet positions still map.
    editor.setSize (20, editorH);   // plot 2 x 101
    load ({ { 0.0f, 0.5f }, { 1.0f, 0.5f } });
    // Plot 2 px wide from x 9: pixel 10 gives (10 - 9) / 2 = 0.5, and y 20 gives 1 - 11/101.
    press ({ 10.0f, 20.0f });
    ASSERT_EQ (editor.points.size(), 3u);
    EXPECT_NEAR (editor.points[1].x, 0.5f, 1.0e-6f);
    EXPECT_NEAR (editor.points[1].y, 1.0f - 11.0f / 101.0f, 1.0e-6f);
}

TEST_F (CurveEditorTest, UnityLineIsDashedAcrossTheMiddle)
{
    // A curve along the bottom leaves the middle row to the grid, with no fill over it.
    load ({ { 0.0f, 0.0f }, { 1.0f, 0.0f } });
    editor.setAccent (paletteGreen);
    const auto without = render();
    editor.setShowUnityLine (true);
    const auto with = render();

    // Only the middle row changes, in 4 px dashes starting at the left edge of the plot.
    for (int y = 0; y < editorH; ++y)
        for (int x = 0; x < editorW; ++x)
        {
            // Turning the unity line on must not touch any pixel outside row 59.
            if (y != 59)
            {
                ASSERT_EQ (with.getPixelAt (x, y), without.getPixelAt (x, y)) << x << ", " << y;
            }
        }

    // 24 periods of 8 px span x 9 to 200, inside the 200 px plot. Only pixels 1 to 2 of each dash
    // and 5 to 6 of each gap are checked, which keeps away from the soft dash edges. Alpha 153 is
    // 60 %.
    for (int dash = 0; dash < 24; ++dash)
    {
        const auto start = 9 + dash * 8;
        for (int x = start + 1; x < start + 3; ++x)
            EXPECT_TRUE (colourNear (with.getPixelAt (x, 59),
                                     without.getPixelAt (x, 59).overlaidWith (paletteUnityLine.withAlpha ((juce::uint8) 153)), 3))
                << "dash at " << x;
        for (int x = start + 5; x < start + 7; ++x)
            EXPECT_EQ (with.getPixelAt (x, 59), without.getPixelAt (x, 59)) << "gap at " << x;
    }
}

//==============================================================================
TEST_F (CurveEditorTest, GlowDecaysToZeroInTwentyFourTicks)
{
    // Lighting sets glow to full and starts a 16 ms timer that decays it tick by tick.
    editor.lightGlow();
    EXPECT_EQ (editor.glow, 1.0f);
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 16);

    // A fire during the decay starts it over.
    for (int tick = 0; tick < 10; ++tick)
        editor.timerCallback();
    EXPECT_LT (editor.glow, 0.2f);
    // Relighting mid-decay resets glow to 1, so the count below starts over from there.
    editor.lightGlow();
    EXPECT_EQ (editor.glow, 1.0f);

    // After the relight, exactly 24 ticks empty the glow: the first 23 keep it above 0 with the
    // timer running.
    for (int tick = 1; tick <= 23; ++tick)
    {
        editor.timerCallback();
        ASSERT_GT (editor.glow, 0.0f) << "tick " << tick;
        ASSERT_TRUE (editor.isTimerRunning()) << "tick " << tick;
    }

    // The 24th tick brings glow to 0 and stops the timer.
    editor.timerCallback();
    EXPECT_EQ (editor.glow, 0.0f);
    EXPECT_FALSE (editor.isTimerRunning());
}

TEST_F (CurveEditorTest, GlowDeepensTheFill)
{
    // (50, 100) lies below the flat curve at row 59 and off the grid, so it shows only surface
    // under the fill.
    editor.setAccent (juce::Colours::black);   // the strongest contrast to the surface
    const auto below = juce::Point<int> (50, 100);   // under the flat curve, off the grid

    const auto atRest = render().getPixelAt (below.x, below.y);
    // At rest the fill is black at alpha 26; at full glow, below, it is alpha 71.
    EXPECT_TRUE (colourNear (atRest, paletteSurface.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 26)), 1));

    editor.lightGlow();
    const auto lit = render().getPixelAt (below.x, below.y);
    EXPECT_TRUE (colourNear (lit, paletteSurface.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 71)), 1));
    // Stops the timer lightGlow started, since this test never ticks it.
    editor.stopTimer();
}
