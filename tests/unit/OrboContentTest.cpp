/*
 * Tests for the plugin's main panel and its editor window. Each test builds the panel on a
 * fixture-owned processor with its processing clocks frozen. It then writes parameters, calls
 * timerCallback by hand and checks child bounds, widget state and rendered pixels. No real timer
 * drives anything, so the order of parameter writes and explicit ticks decides what each check
 * sees. The free helpers render a component to an image and search pixel areas for colours,
 * horizontal extents and contrast. A second fixture builds the whole editor to check its size
 * limits, its height-only scaling and how it detaches its look-and-feel on destruction.
 */
#include "ProcessorTestSupport.h"

#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"
#include "gui/OrboAudioProcessorEditor.h"
#include "gui/OrboContent.h"
#include "gui/OrboLookAndFeel.h"
#include "gui/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>

namespace
{
using orbo_test::param;
using orbo_test::setValue;
using orbo_test::value;

// Delivers queued messages, such as the asynchronous click from triggerClick, to their listeners.
// Passing true makes each call return false instead of waiting when the queue is empty, so the
// loop stops once nothing is pending.
void runPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true)) {}
}

// Paints the component and all its children into a transparent ARGB image of the component's own
// size. Pixel coordinates in the image therefore match the component's local coordinates, and
// passing false keeps the component's own alpha.
juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

// Horizontal extent and count of the pixels a search matched. When nothing matches, count stays 0
// and minX stays above maxX, so callers check count before trusting the extent.
struct PixelBox
{
    int minX = std::numeric_limits<int>::max(), maxX = -1, count = 0;
};

// Where the pixels that pass the test lie inside an area of the image.
PixelBox find (const juce::Image& image, juce::Rectangle<int> area,
               const std::function<bool (juce::Colour)>& test)
{
    PixelBox box;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
            {
                box.minX = juce::jmin (box.minX, x);
                box.maxX = juce::jmax (box.maxX, x);
                ++box.count;
            }

    return box;
}

// Text pixels blend from the text colour into the background: the darkest one is the ink.
juce::Colour darkest (const juce::Image& image, juce::Rectangle<int> area)
{
    // Starts at white so any darker pixel replaces it. An area that holds only white pixels
    // returns white.
    juce::Colour result = juce::Colours::white;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() < result.getPerceivedBrightness())
                result = image.getPixelAt (x, y);

    return result;
}

// Returns an AssertionResult so that a failure prints both colours. d is the largest
// single-channel difference and alpha is ignored; for example, (10,20,30) against (12,18,35) gives
// d = 5.
testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int d = juce::jmax (std::abs (actual.getRed() - expected.getRed()),
                              std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()));

    if (d <= tolerance)
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << actual.toDisplayString (true) << " is not within "
                                       << tolerance << " of " << expected.toDisplayString (true);
}

// Sum of the absolute channel differences, ignoring alpha. For example, black against (10,20,30)
// gives 60.
int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
           + std::abs (a.getBlue() - b.getBlue());
}

class OrboContentTest : public testing::Test
{
protected:
    // Each call replaces any earlier panel with a new one bound to the same processor. Both
    // watches read now through the captured this, so a test that changes now is seen at the next
    // clock read without calling open again.
    OrboContent& open()
    {
        content = std::make_unique<OrboContent> (processor);

        // Time stands still unless a test moves it.
        for (auto* watch : { &content->processing, &content->visualizer->processing })
            watch->clock = [this] { return now; };

        return *content;
    }

    // The processor is declared before content, so it is destroyed after the panel that refers to
    // it.
    OrboAudioProcessor processor;
    std::unique_ptr<OrboContent> content;
    // Fake milliseconds that both processing watches return. Tests move time by adding to this
    // value.
    juce::uint32 now = 1000;
};

// One row of a table that drives the same checks over every knob. The member pointers are applied
// with c.*(k.knob) to reach that knob and its caption on the panel under test.
struct KnobCase
{
    juce::Slider OrboContent::*knob;
    juce::Label OrboContent::*caption;
    const char* captionText;
    const char* paramId;
    const char* suffix;
    juce::Colour fill;
    // Both values are different from each other, so each direction of the binding is seen to take
    // effect. They must lie inside the parameter's range, because the slider would clamp anything
    // outside it.
    float fromKnob;       // written through the knob
    float fromElsewhere;  // written to the parameter, shown by the knob
};

const KnobCase knobCases[] = {
    { &OrboContent::thresholdKnob,   &OrboContent::thresholdCaption,   "THRESHOLD",   ParamIDs::threshold,   " dB", paletteLabel, -12.5f, -40.0f },
    { &OrboContent::sensitivityKnob, &OrboContent::sensitivityCaption, "SENSITIVITY", ParamIDs::sensitivity, "",    paletteLabel, 0.25f,  0.8f },
    { &OrboContent::minIntervalKnob, &OrboContent::minIntervalCaption, "MIN INT",     ParamIDs::minInterval, " ms", paletteLabel, 42.0f,  250.0f },
    { &OrboContent::kneeKnob,        &OrboContent::kneeCaption,        "KNEE",        ParamIDs::knee,        "",    paletteLabel, 0.3f,   0.7f },
    { &OrboContent::loHzKnob,        &OrboContent::loHzCaption,        "LOW HZ",      ParamIDs::loHz,        " Hz", paletteLabel, 80.0f,  150.0f },
    { &OrboContent::hiHzKnob,        &OrboContent::hiHzCaption,        "HIGH HZ",     ParamIDs::hiHz,        " Hz", paletteLabel, 5000.0f, 900.0f },
    { &OrboContent::probabilityKnob, &OrboContent::probabilityCaption, "PROBABILITY", ParamIDs::probability, "",    paletteAmber, 0.6f,   0.2f },
    { &OrboContent::mutationKnob,    &OrboContent::mutationCaption,    "MUTATION",    ParamIDs::mutation,    "",    paletteAmber, 0.45f,  0.9f },
    { &OrboContent::dynamicsKnob,    &OrboContent::dynamicsCaption,    "DYNAMICS",    ParamIDs::dynamics,    "",    paletteAmber, 0.35f,  0.65f },
    { &OrboContent::gainKnob,        &OrboContent::gainCaption,        "GAIN",        ParamIDs::outputGain,  " dB", paletteInk,   6.0f,   -3.5f },
};

//==============================================================================
TEST_F (OrboContentTest, EveryKnobIsBoundToItsParameterBothWays)
{
    // One panel serves every row, so a row's writes are still in place when later rows run.
    auto& c = open();

    for (const auto& k : knobCases)
    {
        SCOPED_TRACE (k.paramId);
        auto& knob = c.*(k.knob);
        auto& caption = c.*(k.caption);
        auto& prm = param (processor, k.paramId);

        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.isTextBoxEditable());
        EXPECT_EQ (knob.getTextBoxWidth(), 60);
        EXPECT_EQ (knob.getTextBoxHeight(), 18);
        EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderFillColourId), k.fill);

        EXPECT_EQ (caption.getText(), k.captionText);
        // The caption is attached to its knob and sits above it, not to its left.
        EXPECT_EQ (caption.getAttachedComponent(), &knob);
        EXPECT_FALSE (caption.isAttachedOnLeft());

        // The knob starts at the parameter's value and covers its range.
        EXPECT_NEAR (knob.getValue(), prm.convertFrom0to1 (prm.getValue()), 1e-3);
        EXPECT_FLOAT_EQ ((float) knob.getMinimum(), prm.getNormalisableRange().start);
        EXPECT_FLOAT_EQ ((float) knob.getMaximum(), prm.getNormalisableRange().end);

        // A synchronous notification makes the knob write its parameter before the next line reads
        // it, with no message loop needed.
        knob.setValue (k.fromKnob, juce::sendNotificationSync);
        EXPECT_NEAR (value (processor, k.paramId), k.fromKnob, 1e-3);

        // A change from elsewhere shows at the next tick.
        setValue (processor, k.paramId, k.fromElsewhere);
        // The parameter is only pulled into the knob on a tick. Without this call the knob would
        // still show fromKnob.
        c.timerCallback();
        EXPECT_NEAR (knob.getValue(), k.fromElsewhere, 1e-3);

        // The value box reads as the parameter's own text, followed by the unit.
        EXPECT_EQ (knob.getTextFromValue (knob.getValue()), prm.getCurrentValueAsText() + k.suffix);
    }
}

//==============================================================================
TEST_F (OrboContentTest, ChildrenSitAtTheirDesignRectangles)
{
    auto& c = open();
    // The panel opens at the design size, and every rectangle below is in that coordinate space.
    ASSERT_EQ (c.getWidth(), 760);
    ASSERT_EQ (c.getHeight(), 634);

    // The knob row steps 64 px per slot from x 30. For example, the third slot is 30 + 2 × 64 =
    // 158.
    const std::pair<juce::Component*, juce::Rectangle<int>> expected[] = {
        { &c.presetBox,       { 556, 21, 180, 26 } },
        { &c.bypassButton,    { 474, 21, 74, 26 } },
        { c.visualizer.get(), { 24, 60, 712, 64 } },
        { c.rsPanel.get(),    { 24, 134, 352, 256 } },
        { c.vsPanel.get(),    { 384, 134, 352, 256 } },
        // Row order, not creation order: knee sits third.
        { &c.thresholdKnob,   { 30, 484, 52, 72 } },
        { &c.sensitivityKnob, { 94, 484, 52, 72 } },
        { &c.kneeKnob,        { 158, 484, 52, 72 } },
        { &c.minIntervalKnob, { 222, 484, 52, 72 } },
        { &c.loHzKnob,        { 286, 484, 52, 72 } },
        { &c.hiHzKnob,        { 350, 484, 52, 72 } },
        { &c.probabilityKnob, { 414, 484, 52, 72 } },
        { &c.mutationKnob,    { 478, 484, 52, 72 } },
        { &c.dynamicsKnob,    { 542, 484, 52, 72 } },
        { &c.gainKnob,        { 646, 558, 80, 70 } },
        { c.inMeter.get(),    { 550, 567, 80, 6 } },
        { c.outMeter.get(),   { 550, 585, 80, 6 } },
        { &c.latencyLabel,    { 24, 564, 58, 24 } },
        { &c.latencyBox,      { 84, 564, 150, 24 } },
    };

    // Each child must sit at its rectangle, be a direct child of the panel and be visible.
    for (const auto& [child, rect] : expected)
    {
        SCOPED_TRACE (child->getName() + " expected at " + rect.toString());
        EXPECT_EQ (child->getBounds(), rect);
        EXPECT_EQ (child->getParentComponent(), &c);
        EXPECT_TRUE (child->isVisible());
    }

    // Captions ride above their knobs.
    EXPECT_EQ (c.kneeCaption.getX(), 158);
    // The caption's bottom edge equals the knob's top at 484, so the two touch with no gap.
    EXPECT_EQ (c.kneeCaption.getBottom(), 484);
}

TEST_F (OrboContentTest, TooSmallAContentKeepsItsChildrenWhereTheyWere)
{
    auto& c = open();

    // Each size has at least one side at 99 or less. The tests expect the layout to leave every
    // child's bounds unchanged at these sizes.
    for (auto size : { juce::Point<int> (99, 634), juce::Point<int> (760, 99), juce::Point<int> (50, 50) })
    {
        c.setSize (size.x, size.y);
        EXPECT_EQ (c.presetBox.getBounds(), juce::Rectangle<int> (556, 21, 180, 26));
        EXPECT_EQ (c.vsPanel->getBounds(), juce::Rectangle<int> (384, 134, 352, 256));
        EXPECT_EQ (c.gainKnob.getBounds(), juce::Rectangle<int> (646, 558, 80, 70));
    }

    // A different usable size lays out again, against the new edges.
    c.setSize (860, 700);
    // The width grows by 100, and the preset box moves from 556 to 656. Its right edge stays 24 px
    // from the new right edge.
    EXPECT_EQ (c.presetBox.getBounds(), juce::Rectangle<int> (656, 21, 180, 26));
    // The extra 100 px of width widen each knob slot from 64 to 73 and each knob from 52 to 61.
    // The extra 66 px of height move the row from y 484 to 550.
    EXPECT_EQ (c.kneeKnob.getBounds(), juce::Rectangle<int> (30 + 2 * 73, 550, 61, 72));
}

//==============================================================================
// WCAG contrast of two opaque colours.
double contrast (juce::Colour a, juce::Colour b)
{
    auto luminance = [] (juce::Colour c)
    {
        auto lin = [] (juce::uint8 v)
        {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin (c.getRed()) + 0.7152 * lin (c.getGreen()) + 0.0722 * lin (c.getBlue());
    };

    const double la = luminance (a), lb = luminance (b);
    // The result runs from 1 for equal colours to 21 for black against white, since (1 + 0.05) /
    // (0 + 0.05) = 21.
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

// The strongest contrast any drawn pixel of the box's text area makes with the box.
double textContrast (juce::ComboBox& box)
{
    // The scan stays 4 px in from the top, bottom and left edges and leaves out the right-hand 30
    // px. Alpha is forced to 255, so each pixel is compared as if opaque.
    const auto image = render (box);
    // Starting at 1.0, the contrast of a colour with itself, means an area with no text drawn
    // returns 1.0 and fails any 4.5 threshold.
    double best = 1.0;

    for (int y = 4; y < image.getHeight() - 4; ++y)
        for (int x = 4; x < image.getWidth() - 30; ++x)
            best = juce::jmax (best, contrast (image.getPixelAt (x, y).withAlpha ((juce::uint8) 255), paletteSurface));

    return best;
}

TEST_F (OrboContentTest, PresetMenuListsTheFactoryPresetsAndReadsWellBeforeAndAfterAPick)
{
    auto& c = open();
    OrboLookAndFeel lookAndFeel;
    // The preset box renders through this look-and-feel. It is detached at the end, before the
    // local object is destroyed while still in use.
    c.setLookAndFeel (&lookAndFeel);

    const auto& presets = getFactoryPresets();
    ASSERT_EQ (presets.size(), 8u);
    ASSERT_EQ (c.presetBox.getNumItems(), 8);

    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (c.presetBox.getItemText (i), presets[(size_t) i].name);
        // Item IDs are the list index plus one, because a combo box reserves ID 0 for "nothing
        // selected".
        EXPECT_EQ (c.presetBox.getItemId (i), i + 1);
    }

    // With no selection, the box shows its placeholder text instead of an item.
    EXPECT_EQ (c.presetBox.getSelectedItemIndex(), -1);
    EXPECT_EQ (c.presetBox.getTextWhenNothingSelected(), "Preset");
    EXPECT_EQ (c.presetBox.findColour (juce::ComboBox::textColourId), paletteInk);
    EXPECT_GE (textContrast (c.presetBox), 4.5) << "\"Preset\" before the first pick";

    // An index outside the list does nothing at all.
    const int version = processor.curveVersion.load();
    c.onPresetChosen (-1);
    c.onPresetChosen (8);
    EXPECT_EQ (processor.curveVersion.load(), version);

    // itemChosen takes an item ID, so ID 3 selects index 2.
    c.presetBox.itemChosen (3);
    EXPECT_EQ (c.presetBox.getText(), presets[2].name);
    EXPECT_GE (contrast (c.presetBox.findColour (juce::ComboBox::textColourId), paletteSurface), 4.5);
    EXPECT_GE (textContrast (c.presetBox), 4.5) << "the picked name";

    c.setLookAndFeel (nullptr);
}

TEST_F (OrboContentTest, ChoosingAPresetAppliesItAndLeavesTheUsersGlobalsAlone)
{
    auto& c = open();
    setValue (processor, ParamIDs::probability, 0.3f);
    setValue (processor, ParamIDs::mutation, 0.4f);
    setValue (processor, ParamIDs::bypass, 1.0f);
    setValue (processor, ParamIDs::latencyMode, 0.0f);
    // The knee is set away from the preset's value so the test can see the preset overwrite it
    // with 0.
    setValue (processor, ParamIDs::knee, 0.8f);

    const int version = processor.curveVersion.load();
    const int index = 5;
    const auto& preset = getFactoryPresets()[(size_t) index];

    // Index 5 is item ID 6.
    c.presetBox.itemChosen (index + 1);

    EXPECT_NEAR (value (processor, ParamIDs::threshold), preset.thresholdDb, 0.051f);
    EXPECT_NEAR (value (processor, ParamIDs::outputGain), preset.outputGainDb, 0.051f);
    EXPECT_EQ (value (processor, ParamIDs::knee), 0.0f);
    EXPECT_EQ (processor.curveVersion.load(), version + 1);
    EXPECT_EQ (processor.rsCurve.load(), preset.rsPoints);

    // The values set for probability, mutation, bypass and latency mode must survive the pick
    // unchanged.
    EXPECT_FLOAT_EQ (value (processor, ParamIDs::probability), 0.3f);
    EXPECT_FLOAT_EQ (value (processor, ParamIDs::mutation), 0.4f);
    EXPECT_EQ (value (processor, ParamIDs::bypass), 1.0f);
    EXPECT_EQ (value (processor, ParamIDs::latencyMode), 0.0f);

    // The controls follow at the next tick; the menu keeps the pick.
    c.timerCallback();
    EXPECT_NEAR (c.thresholdKnob.getValue(), preset.thresholdDb, 0.051);
    EXPECT_EQ (c.kneeKnob.getValue(), 0.0);
    EXPECT_EQ (c.presetBox.getText(), preset.name);

    // Knobs moved and a curve drawn after the pick: picking the shown preset applies it again.
    setValue (processor, ParamIDs::threshold, -10.0f);
    processor.setCurvePoints (CurveModule::reverseSwell, orbo_test::points ({ { 0, 1 }, { 1, 0 } }));
    // The same ID is picked again while the menu already shows it, and it still applies the preset
    // a second time.
    c.presetBox.itemChosen (index + 1);

    EXPECT_NEAR (value (processor, ParamIDs::threshold), preset.thresholdDb, 0.051f);
    EXPECT_EQ (processor.getCurvePoints (CurveModule::reverseSwell), preset.rsPoints);
    // One increment for each application: the first pick and the repeat.
    EXPECT_EQ (processor.curveVersion.load(), version + 2);
}

//==============================================================================
TEST_F (OrboContentTest, BypassButtonTogglesOnClickAndFollowsTheParameter)
{
    auto& c = open();
    ASSERT_EQ (c.bypassButton.getButtonText(), "BYPASS");
    EXPECT_FALSE (c.bypassButton.getToggleState());

    const juce::Point<int> inButton (478, 34); // left of the centred text
    // Unlit, the button's pixel is within a summed channel distance of 24 from the surface colour.
    EXPECT_LT (distance (render (c).getPixelAt (inButton.x, inButton.y), paletteSurface), 24);

    // triggerClick posts the click as a message, so the queue must be drained before the parameter
    // and toggle state change.
    c.bypassButton.triggerClick();
    runPendingMessages();
    EXPECT_EQ (value (processor, ParamIDs::bypass), 1.0f);
    EXPECT_TRUE (c.bypassButton.getToggleState());

    // Lit in the Reverse Swell red while on (the look-and-feel softens it a little).
    const auto lit = render (c).getPixelAt (inButton.x, inButton.y);
    // The lit pixel only has to be nearer red than the surface colour, which allows for any
    // softening by the look-and-feel.
    EXPECT_LT (distance (lit, paletteRed), distance (lit, paletteSurface));

    c.bypassButton.triggerClick();
    runPendingMessages();
    EXPECT_EQ (value (processor, ParamIDs::bypass), 0.0f);

    setValue (processor, ParamIDs::bypass, 1.0f);
    // A parameter change made elsewhere reaches the button only at the next tick.
    c.timerCallback();
    EXPECT_TRUE (c.bypassButton.getToggleState());
}

TEST_F (OrboContentTest, LatencyMenuMatchesTheModeIndexBothWays)
{
    // The mode is set before the panel exists, so the constructor must read it to select item 1.
    setValue (processor, ParamIDs::latencyMode, 1.0f);
    auto& c = open();

    const char* const texts[] = { "Low - 250 ms", "Medium - 600 ms", "High - 1.5 s" };
    ASSERT_EQ (c.latencyBox.getNumItems(), 3);
    EXPECT_EQ (c.latencyLabel.getText(), "LATENCY");

    // The current choice shows from the start.
    EXPECT_EQ (c.latencyBox.getSelectedItemIndex(), 1);

    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (texts[i]);
        EXPECT_EQ (c.latencyBox.getItemText (i), texts[i]);
        EXPECT_EQ (c.latencyBox.getItemId (i), i + 1);

        // A synchronous selection of item index i writes the value i to the parameter straight
        // away.
        c.latencyBox.setSelectedItemIndex (i, juce::sendNotificationSync);
        EXPECT_EQ (value (processor, ParamIDs::latencyMode), (float) i);

        // The next index, wrapping from 2 back to 0, always differs from the current one, so the
        // tick has something to change.
        const int other = (i + 1) % 3;
        setValue (processor, ParamIDs::latencyMode, (float) other);
        c.timerCallback();
        EXPECT_EQ (c.latencyBox.getSelectedItemIndex(), other);
    }
}

//==============================================================================
TEST_F (OrboContentTest, FlashLightsOnEachNewOnsetAndDiesAfterNineteenQuietTicks)
{
    auto& c = open();
    // The panel starts its own timer at 33 ms, but the tests call timerCallback directly and do
    // not wait for it.
    EXPECT_TRUE (c.isTimerRunning());
    EXPECT_EQ (c.getTimerInterval(), 33);

    // The counter is still 0, which equals the panel's starting count, so nothing lights.
    c.timerCallback();
    EXPECT_EQ (c.flash, 0.0f);

    processor.onsetCounter = 1;
    c.timerCallback();
    EXPECT_EQ (c.flash, 1.0f);
    EXPECT_EQ (c.lastOnsetCount, 1);

    // Onsets arriving within every tick hold it lit.
    for (int n = 2; n < 6; ++n)
    {
        processor.onsetCounter = n;
        c.timerCallback();
        EXPECT_EQ (c.flash, 1.0f);
    }

    // The first tick with no new onset multiplies the flash by 0.78.
    c.timerCallback();
    EXPECT_FLOAT_EQ (c.flash, 0.78f);

    // Together with the tick above, this makes 18 quiet ticks, and 0.78^18 ≈ 0.0114.
    for (int tick = 2; tick <= 18; ++tick)
        c.timerCallback();

    EXPECT_NEAR (c.flash, 0.0114, 1e-4);
    // A nineteenth decay would give about 0.0089. The test expects exactly zero at this point.
    c.timerCallback();
    EXPECT_EQ (c.flash, 0.0f);

    // A counter that moves backwards (a new processor state) is a change too.
    processor.onsetCounter = 0;
    c.timerCallback();
    EXPECT_EQ (c.flash, 1.0f);
}

TEST_F (OrboContentTest, AnEditorOpenedAfterOnsetsFlashesOnceOnItsFirstTick)
{
    processor.onsetCounter = 17;
    auto& c = open();
    // The panel starts its count at 0, not at the processor's current 17. The first tick therefore
    // sees a change.
    EXPECT_EQ (c.lastOnsetCount, 0);
    EXPECT_EQ (c.flash, 0.0f);

    c.timerCallback();
    EXPECT_EQ (c.flash, 1.0f);
    c.timerCallback();
    EXPECT_FLOAT_EQ (c.flash, 0.78f);
}

TEST_F (OrboContentTest, MetersReadTheirOwnLevel)
{
    auto& c = open();
    processor.inputLevel = 0.25f;
    processor.outputLevel = 0.75f;
    // Marks a block as just processed, which keeps the meters reading the live levels.
    ++processor.blocksProcessed;

    EXPECT_EQ (c.inMeter->levelSource(), 0.25f);
    EXPECT_EQ (c.outMeter->levelSource(), 0.75f);
}

// A host that stops calling process() leaves the levels where they were: once no block has
// come within the quiet time the meters read 0, the next tick empties them at once and puts
// the flash out, and the next block brings the levels back.
TEST_F (OrboContentTest, MetersAndFlashGoOutAtOnceWhenBlocksStop)
{
    auto& c = open();
    processor.inputLevel = 0.25f;
    processor.outputLevel = 0.75f;
    ++processor.blocksProcessed;
    ++processor.onsetCounter;
    // Each meter's own tick copies its source value into level.
    c.inMeter->timerCallback();
    c.outMeter->timerCallback();
    c.timerCallback();
    ASSERT_EQ (c.inMeter->level, 0.25f);
    ASSERT_EQ (c.outMeter->level, 0.75f);
    ASSERT_EQ (c.flash, 1.0f);

    // Moving the clock by exactly the quiet time already counts as quiet, so the boundary is
    // inclusive.
    now += ProcessingWatch::quietAfterMs;
    EXPECT_EQ (c.inMeter->levelSource(), 0.0f);
    EXPECT_EQ (c.outMeter->levelSource(), 0.0f);

    // The panel's tick clears both meters and the flash itself, without waiting for the meters'
    // own ticks.
    c.timerCallback();
    EXPECT_EQ (c.inMeter->level, 0.0f);
    EXPECT_EQ (c.outMeter->level, 0.0f);
    EXPECT_EQ (c.flash, 0.0f);

    // One new block brings the levels back with no clock change.
    ++processor.blocksProcessed;
    EXPECT_EQ (c.inMeter->levelSource(), 0.25f);
    EXPECT_EQ (c.outMeter->levelSource(), 0.75f);
}

//==============================================================================
TEST_F (OrboContentTest, FlashDotBlendsFromRestToAmber)
{
    auto& c = open();
    const juce::Point<int> dot (715, 449);

    c.flash = 0.0f;
    EXPECT_EQ (render (c).getPixelAt (dot.x, dot.y), paletteFlashOff);

    c.flash = 1.0f;
    EXPECT_EQ (render (c).getPixelAt (dot.x, dot.y), paletteAmber);

    c.flash = 0.5f;
    // A tolerance of 1 per channel allows for rounding in the blended colour.
    EXPECT_TRUE (near (render (c).getPixelAt (dot.x, dot.y),
                       paletteFlashOff.interpolatedWith (paletteAmber, 0.5f), 1));

    // The dot is 10 px across and nothing else of it shows.
    c.flash = 1.0f;
    const auto image = render (c);
    // Pixels 6 px either side of the dot's centre must show the background, so the dot ends before
    // them.
    EXPECT_EQ (image.getPixelAt (709, 449), paletteBackground);
    EXPECT_EQ (image.getPixelAt (721, 449), paletteBackground);
}

TEST_F (OrboContentTest, HeaderShowsTheTitleInFourColoursAndTheMakerLineBeforeTheBypassButton)
{
    auto& c = open();
    const auto image = render (c);
    const juce::Rectangle<int> header (24, 8, 446, 44);

    // Letters in order, each in its colour, the first at the title's start.
    const juce::Colour letters[] = { paletteRed, paletteAmber, paletteGreen, paletteInk };
    // Each letter's leftmost pixel must lie right of the previous letter's rightmost pixel, less 4
    // px of slack. Only exact colour matches count, so anti-aliased edge pixels are ignored.
    int previousRight = 0;

    for (auto colour : letters)
    {
        const auto box = find (image, header, [colour] (juce::Colour p) { return p == colour; });
        ASSERT_GT (box.count, 20) << colour.toDisplayString (true);
        EXPECT_GT (box.minX, previousRight - 4) << colour.toDisplayString (true);
        previousRight = box.maxX;
    }

    // The first letter must start between x 78 and x 84.
    EXPECT_GE (find (image, header, [] (juce::Colour p) { return p == paletteRed; }).minX, 78);
    EXPECT_LE (find (image, header, [] (juce::Colour p) { return p == paletteRed; }).minX, 84);

    // The black maker line ends at x 441, right-aligned, clear of the bypass button at 474.
    const auto maker = find (image, header.withLeft (78), [] (juce::Colour p)
    {
        // A pixel counts as part of the maker line when all three channels are below 40. The
        // search starts at x 78.
        return juce::jmax (p.getRed(), p.getGreen(), p.getBlue()) < 40;
    });
    ASSERT_GT (maker.count, 20);
    EXPECT_LE (maker.maxX, 441);
    EXPECT_GE (maker.maxX, 432);
    // The maker line must begin after the last title letter ends.
    EXPECT_GT (maker.minX, previousRight);
}

TEST_F (OrboContentTest, LogoIsDrawnInsideItsBox)
{
    auto& c = open();
    const auto image = render (c);
    const juce::Rectangle<int> logo (26, 13, 40, 34);
    const juce::Colour colours[] = { juce::Colour (0xFF123D63), juce::Colour (0xFF2C88BE),
                                     juce::Colour (0xFF0A263E), juce::Colour (0xFFF4EEE0) };

    for (auto colour : colours)
    {
        const auto is = [colour] (juce::Colour p) { return p == colour; };
        // Each colour must appear more than 3 times inside the logo box.
        EXPECT_GT (find (image, logo, is).count, 3) << colour.toDisplayString (true);
        // The count over the whole top 60 px band must equal the count in the box, so no pixel of
        // this colour appears outside the box.
        EXPECT_EQ (find (image, { 0, 0, 760, 60 }, is).count, find (image, logo, is).count)
            << colour.toDisplayString (true) << " outside the logo box";
    }

    // The first of the four colours must also cover more than 300 pixels of the box.
    EXPECT_GT (find (image, logo, [] (juce::Colour p) { return p == juce::Colour (0xFF123D63); }).count, 300);
}

TEST_F (OrboContentTest, TriggerAreaSeparatorsAndCaptions)
{
    auto& c = open();
    const auto image = render (c);

    // Horizontal separator at y 434 from x 24 to 736, in the border colour.
    for (int x : { 30, 300, 730 })
        EXPECT_LT (image.getPixelAt (x, 434).getGreen(), paletteBackground.getGreen()) << x;

    // The line must not reach x 12 or x 748, and it must not reach 4 px above its row.
    EXPECT_EQ (image.getPixelAt (12, 434), paletteBackground);
    EXPECT_EQ (image.getPixelAt (748, 434), paletteBackground);
    EXPECT_EQ (image.getPixelAt (300, 430), paletteBackground);

    // Vertical separator at x 408, between HIGH HZ and PROBABILITY, from y 468 to 560.
    for (int y : { 470, 500, 558 })
    {
        // The vertical separator is 2 px wide, at x 407 and 408, with background 3 px to each
        // side.
        EXPECT_EQ (image.getPixelAt (407, y), paletteLabel) << y;
        EXPECT_EQ (image.getPixelAt (408, y), paletteLabel) << y;
        EXPECT_EQ (image.getPixelAt (404, y), paletteBackground) << y;
        EXPECT_EQ (image.getPixelAt (411, y), paletteBackground) << y;
    }

    // The separator must end before y 465 and before y 563.
    EXPECT_EQ (image.getPixelAt (408, 465), paletteBackground);
    EXPECT_EQ (image.getPixelAt (408, 563), paletteBackground);

    // Captions in the muted colour: "TRIGGER" at the top left of its line, "IN" and "OUT"
    // right-aligned against their meters.
    const juce::Rectangle<int> trigger (24, 442, 120, 18), in (518, 561, 28, 14), out (518, 579, 28, 14);

    for (auto area : { trigger, in, out })
    {
        // Text edges blend into the background, so the darkest pixel is used as the text colour,
        // with a per-channel tolerance of 24.
        EXPECT_TRUE (near (darkest (image, area), paletteMuted, 24)) << area.toString();
        const auto text = find (image, area, [] (juce::Colour p) { return p != paletteBackground; });
        ASSERT_GT (text.count, 5) << area.toString();

        if (area == trigger)
        {
            // "TRIGGER" is left-aligned, so its text must start by x 27. "IN" and "OUT" must reach
            // x 541 in boxes that end at 546.
            EXPECT_LE (text.minX, 27);
        }
        else
        {
            EXPECT_GE (text.maxX, 541) << area.toString();
        }
    }
}

//==============================================================================
class EditorWindowTest : public testing::Test
{
protected:
    OrboAudioProcessor processor;
};

TEST_F (EditorWindowTest, OpensAtTheDesignSizeUnscaled)
{
    // The editor is built without any explicit size, so the design size checked below comes from
    // the editor itself.
    OrboAudioProcessorEditor editor (processor);

    EXPECT_EQ (editor.getWidth(), 760);
    EXPECT_EQ (editor.getHeight(), 634);
    EXPECT_EQ (editor.content.getBounds(), juce::Rectangle<int> (0, 0, 760, 634));
    // At the design size the content is drawn 1:1, with no scale or offset.
    EXPECT_TRUE (editor.content.getTransform().isIdentity());
    EXPECT_EQ (editor.content.getParentComponent(), &editor);

    EXPECT_TRUE (editor.isResizable());
    ASSERT_NE (editor.resizableCorner, nullptr);
    EXPECT_TRUE (editor.resizableCorner->isVisible());

    // Tooltips live above the scaled content, so they are not scaled with it.
    EXPECT_EQ (editor.tooltipWindow.getParentComponent(), &editor);
    // A later child index paints on top, so tooltips are drawn above the content.
    EXPECT_GT (editor.getIndexOfChildComponent (&editor.tooltipWindow),
               editor.getIndexOfChildComponent (&editor.content));

    // Every control inside takes the window's look-and-feel and its default label colour.
    EXPECT_EQ (&editor.content.latencyBox.getLookAndFeel(), &editor.editorLookAndFeel);
    // A new label added to the content gets its text colour from the editor's look-and-feel,
    // without any colour being set on it.
    juce::Label plain;
    editor.content.addChildComponent (plain);
    EXPECT_EQ (plain.findColour (juce::Label::textColourId), paletteLabel);
    editor.content.removeChildComponent (&plain);
}

TEST_F (EditorWindowTest, SizeLimitsKeepTheDesignRatio)
{
    OrboAudioProcessorEditor editor (processor);
    auto* limits = editor.getConstrainer();
    ASSERT_NE (limits, nullptr);

    // The minimum of 520 × 434 and the maximum of 1600 × 1335 both keep close to the 760:634
    // ratio; for example, 520 / 760 ≈ 0.684 and 434 / 634 ≈ 0.685.
    EXPECT_EQ (limits->getMinimumWidth(), 520);
    EXPECT_EQ (limits->getMinimumHeight(), 434);
    EXPECT_EQ (limits->getMaximumWidth(), 1600);
    EXPECT_EQ (limits->getMaximumHeight(), 1335);
    // The ratio is computed in float and then widened to double, so the check compares exactly
    // that float value.
    EXPECT_EQ (limits->getFixedAspectRatio(), (double) (760.0f / 634.0f));

    // What a host or the corner resizer asking for these bounds gets.
    const std::pair<juce::Rectangle<int>, juce::Rectangle<int>> requests[] = {
        { { 0, 0, 3000, 2500 }, { 0, 0, 1600, 1335 } },
        { { 0, 0, 100, 80 },    { 0, 0, 520, 434 } },
        { { 0, 0, 1140, 951 },  { 0, 0, 1140, 951 } },
    };

    for (const auto& [asked, got] : requests)
    {
        auto bounds = asked;
        // The flags stretch only the bottom and right edges, as the corner resizer does. The empty
        // rectangle passes no outer limits.
        limits->checkBounds (bounds, editor.getBounds(), {}, false, false, true, true);
        EXPECT_EQ (bounds, got) << asked.toString();
    }
}

TEST_F (EditorWindowTest, ScaleFollowsTheHeightAlone)
{
    OrboAudioProcessorEditor editor (processor);
    const auto presetBounds = editor.content.presetBox.getBounds();

    // The scale is the height divided by 634; for example, 1335 / 634 ≈ 2.1057 and 317 / 634 =
    // 0.5. At 300 × 634 the scale stays 1 even though the window is narrower than the content.
    const struct { int w, h; float scale; } sizes[] = {
        { 1600, 1335, 2.1056783f },
        { 520, 434, 0.6845426f },
        { 760, 634, 1.0f },
        { 1000, 317, 0.5f }, // a host ignoring the ratio: the height decides
        { 300, 634, 1.0f },
    };

    for (const auto& s : sizes)
    {
        editor.setSize (s.w, s.h);
        const auto t = editor.content.getTransform();
        EXPECT_FLOAT_EQ (t.mat00, s.scale) << s.w << " x " << s.h;
        EXPECT_FLOAT_EQ (t.mat11, s.scale) << s.w << " x " << s.h;
        // There is no translation, so the scaled content stays pinned to the window's top-left
        // corner.
        EXPECT_EQ (t.mat02, 0.0f);
        EXPECT_EQ (t.mat12, 0.0f);

        // Never laid out again.
        EXPECT_EQ (editor.content.getBounds(), juce::Rectangle<int> (0, 0, 760, 634));
        EXPECT_EQ (editor.content.presetBox.getBounds(), presetBounds);
    }
}

TEST_F (EditorWindowTest, AWindowWiderThanTheScaledContentShowsBackgroundToItsRight)
{
    OrboAudioProcessorEditor editor (processor);
    // At a scale of 0.5 the content covers only 380 × 317 of the 1000 px wide window.
    editor.setSize (1000, 317);
    editor.content.flash = 1.0f;

    const auto image = render (editor);
    // The dot at design position (715, 449), halved, lands at (357, 224).
    EXPECT_EQ (image.getPixelAt (357, 224), paletteAmber); // the flash dot at half size
    // x 700 lies beyond the content's scaled right edge at 380, so only the editor's background
    // shows there.
    EXPECT_EQ (image.getPixelAt (700, 150), paletteBackground);
    EXPECT_EQ (image.getPixelAt (990, 10), paletteBackground);
}

// Records the look-and-feel it is told about, and whether it was still inside the window then.
struct LookAndFeelProbe : juce::Component
{
    void lookAndFeelChanged() override
    {
        // Records the look-and-feel in effect when notified. The parent check shows whether the
        // probe was still inside the window at that moment.
        seen = &getLookAndFeel();
        seenInsideWindow = getParentComponent() != nullptr;
    }

    juce::LookAndFeel* seen = nullptr;
    bool seenInsideWindow = false;
};

TEST_F (EditorWindowTest, DetachesItsLookAndFeelBeforeItsChildrenGo)
{
    // The probe is declared before the editor, so it outlives the editor it is added to.
    LookAndFeelProbe probe;
    auto editor = std::make_unique<OrboAudioProcessorEditor> (processor);
    editor->addChildComponent (probe);
    // The probe is not notified when it is added, so this call makes it record the editor's
    // look-and-feel.
    probe.sendLookAndFeelChange();
    ASSERT_EQ (probe.seen, &editor->editorLookAndFeel);

    // During destruction the editor must switch its look-and-feel back to the default while the
    // probe is still a child. Only after that is the probe removed, leaving it with no parent.
    editor.reset();

    EXPECT_EQ (probe.seen, &juce::LookAndFeel::getDefaultLookAndFeel());
    EXPECT_TRUE (probe.seenInsideWindow);
    EXPECT_EQ (probe.getParentComponent(), nullptr);
}
} // namespace
