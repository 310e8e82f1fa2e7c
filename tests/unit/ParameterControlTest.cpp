/*
 * Tests ParameterControl, which binds a Slider, ComboBox or Button to one of the processor's
 * parameters. A change made from another thread must reach the control only when poll() is called
 * on the test's thread, and must not be sent back to the host; user input must reach the host as
 * begin, set and end gestures recorded by HostLog. Each test gets a new OrboAudioProcessor from
 * the fixture, and boundCases with bind() let one test body run over every control kind.
 */
#include "ProcessorTestSupport.h"

#include "engine/Parameters.h"
#include "gui/ParameterControl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using orbo_test::HostLog;

// Builds a mouse event from the desktop's main mouse source, with target as both event and
// originating component, a click count of 1 and the same time and position for the event and its
// press.
juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, position, now, 1, false);
}

struct ParameterControlTest : ::testing::Test
{
    // Looks up a parameter by ID in this fixture's processor.
    juce::RangedAudioParameter& param (const char* id) { return orbo_test::param (processor, id); }

    OrboAudioProcessor processor;
};

// One control of each kind, what it shows, and a host value it must come to show.
struct Bound
{
    const char* id;
    // Makes a new control for each run, so no state carries between cases.
    std::function<std::unique_ptr<juce::Component>()> make;
    std::function<float (juce::Component&)> shows;   // in the parameter's own units
    float hostValue;                                 // in the parameter's own units
};

// Each hostValue differs from the parameter's default in the layout test (threshold -24, rsLength
// 500, rsHarmony 0, bypass 0), so a control still showing the default fails the after-poll check.
const Bound boundCases[] = {
    { ParamIDs::threshold, [] { return std::make_unique<juce::Slider>(); },
      [] (juce::Component& c) { return (float) static_cast<juce::Slider&> (c).getValue(); }, -37.5f },
    { ParamIDs::rsLength, [] { return std::make_unique<juce::Slider>(); },
      [] (juce::Component& c) { return (float) static_cast<juce::Slider&> (c).getValue(); }, 1234.0f },
    { ParamIDs::rsHarmony,
      [] {
          auto box = std::make_unique<juce::ComboBox>();
          int itemId = 1;
          // Item IDs start at 1 because a ComboBox keeps ID 0 for no selection; the selected index
          // then equals the choice index.
          for (const auto& name : ParamChoices::rsHarmony())
              box->addItem (name, itemId++);
          return box;
      },
      [] (juce::Component& c) { return (float) static_cast<juce::ComboBox&> (c).getSelectedItemIndex(); }, 5.0f },
    { ParamIDs::bypass, [] { return std::make_unique<juce::TextButton>(); },
      [] (juce::Component& c) { return static_cast<juce::Button&> (c).getToggleState() ? 1.0f : 0.0f; }, 1.0f },
};

// Chooses the constructor by dynamic type; a control that is neither Slider nor ComboBox is cast
// to a Button reference, which throws std::bad_cast if it is not one.
std::unique_ptr<ParameterControl> bind (juce::RangedAudioParameter& p, juce::Component& c)
{
    if (auto* slider = dynamic_cast<juce::Slider*> (&c))
        return std::make_unique<ParameterControl> (p, *slider);

    if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
        return std::make_unique<ParameterControl> (p, *box);

    return std::make_unique<ParameterControl> (p, dynamic_cast<juce::Button&> (c));
}
} // namespace

// A host sets parameters on its audio thread: the control learns of it at the next poll, on
// the message thread, and hands nothing back.
TEST_F (ParameterControlTest, ShowsTheValueAtBindingAndEachChangeAtTheNextPollWithoutWritingBack)
{
    for (const auto& c : boundCases)
    {
        SCOPED_TRACE (c.id);
        auto& p = param (c.id);
        // The current value in raw units, which the control must show as soon as it is bound.
        const float initial = p.convertFrom0to1 (p.getValue());
        auto control = c.make();
        const auto binding = bind (p, *control);
        EXPECT_NEAR (c.shows (*control), initial, 1.0e-3f) << "at binding";

        HostLog log (processor);
        // The write happens on another thread, and join() makes sure it has finished before the
        // checks.
        std::thread audio ([&p, &c] { p.setValueNotifyingHost (p.convertTo0to1 (c.hostValue)); });
        audio.join();
        // Drops the host's own set, so anything logged from here on comes from the control.
        log.events.clear();

        EXPECT_NEAR (c.shows (*control), initial, 1.0e-3f) << "before the poll";
        binding->poll();
        EXPECT_NEAR (c.shows (*control), c.hostValue, 1.0e-3f) << "after the poll";
        // A second poll with nothing new must also send nothing.
        binding->poll();
        EXPECT_TRUE (log.events.empty()) << log.events.front();
        EXPECT_NEAR (p.convertFrom0to1 (p.getValue()), c.hostValue, 1.0e-3f);
    }
}

// The user's moves reach the host as JUCE's attachments send them.
TEST_F (ParameterControlTest, UserMovesAreGesturesAndAnUnchangedPickSendsNothing)
{
    {
        SCOPED_TRACE ("a knob dragged");
        auto& p = param (ParamIDs::threshold);
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setBounds (0, 0, 60, 60);
        ParameterControl binding (p, knob);

        HostLog log (processor);
        // Dragging 30 pixels upward from the centre should raise the knob above its default of
        // -24.
        knob.mouseDown (mouseAt (knob, { 30.0f, 30.0f }, juce::ModifierKeys::leftButtonModifier));
        knob.mouseDrag (mouseAt (knob, { 30.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier));
        knob.mouseDrag (mouseAt (knob, { 30.0f, 0.0f }, juce::ModifierKeys::leftButtonModifier));
        knob.mouseUp (mouseAt (knob, { 30.0f, 0.0f }, {}));

        // At least a begin, one set and an end, with every event in between a set.
        ASSERT_GE (log.events.size(), 3u);
        EXPECT_EQ (log.events.front(), "begin threshold");
        EXPECT_EQ (log.events.back(), "end threshold");
        for (size_t i = 1; i + 1 < log.events.size(); ++i)
            EXPECT_EQ (log.events[i], "set threshold");
        EXPECT_NEAR (p.convertFrom0to1 (p.getValue()), knob.getValue(), 1.0e-3);
        EXPECT_GT (knob.getValue(), -24.0);

        // A double-click returns to the default, as one gesture.
        log.events.clear();
        knob.mouseDoubleClick (mouseAt (knob, { 30.0f, 30.0f }, {}));
        EXPECT_EQ (log.events, (std::vector<juce::String> { "begin threshold", "set threshold", "end threshold" }));
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValue()), -24.0f);
    }

    {
        SCOPED_TRACE ("a box picked");
        juce::ComboBox box;
        for (int i = 1; i <= 9; ++i)
            box.addItem (juce::String (i), i);
        ParameterControl binding (param (ParamIDs::rsHarmony), box);

        HostLog log (processor);
        // A synchronous selection of index 3 must arrive as one gesture and leave the raw choice
        // index at 3.
        box.setSelectedItemIndex (3, juce::sendNotificationSync);
        EXPECT_EQ (log.events, (std::vector<juce::String> { "begin rsHarmony", "set rsHarmony", "end rsHarmony" }));
        EXPECT_EQ (orbo_test::value (processor, ParamIDs::rsHarmony), 3.0f);

        log.events.clear();
        binding.poll();
        // After the poll has taken in index 3, picking it again is no change and must send
        // nothing.
        box.setSelectedItemIndex (3, juce::sendNotificationSync);
        EXPECT_TRUE (log.events.empty());
    }

    {
        SCOPED_TRACE ("a switch clicked");
        juce::TextButton button;
        button.setClickingTogglesState (true);
        ParameterControl binding (param (ParamIDs::bypass), button);

        HostLog log (processor);
        button.triggerClick();
        // The click reaches the binding through the message loop, so the loop runs until an event
        // is logged or the time limit passes.
        orbo_test::runMessageLoopUntil ([&] { return ! log.events.empty(); }, hangAfterMs);
        EXPECT_EQ (log.events, (std::vector<juce::String> { "begin bypass", "set bypass", "end bypass" }));
        EXPECT_EQ (orbo_test::value (processor, ParamIDs::bypass), 1.0f);
    }
}

// The knob's travel, texts and default are the parameter's.
TEST_F (ParameterControlTest, AKnobTakesTheParametersRangeTextsAndDefault)
{
    // One linear and one skewed parameter, so both kinds of range are covered.
    for (const char* id : { ParamIDs::rsLength, ParamIDs::threshold })
    {
        SCOPED_TRACE (id);
        auto& p = param (id);
        juce::Slider knob;
        ParameterControl binding (p, knob);
        const auto& range = p.getNormalisableRange();

        EXPECT_FLOAT_EQ ((float) knob.getMinimum(), range.start);
        EXPECT_FLOAT_EQ ((float) knob.getMaximum(), range.end);
        EXPECT_FLOAT_EQ ((float) knob.getInterval(), range.interval);
        // Matching proportions at three points shows the knob uses the parameter's skew and not
        // only its ends.
        for (double proportion : { 0.1, 0.5, 0.9 })
            EXPECT_NEAR (knob.proportionOfLengthToValue (proportion), range.convertFrom0to1 ((float) proportion), 1.0e-3);

        EXPECT_EQ (knob.getTextFromValue (knob.getValue()), p.getText (p.getValue(), 0));
        // The tolerance is one step because the text is rounded before it is parsed back.
        EXPECT_NEAR (knob.getValueFromText (p.getText (0.75f, 0)), range.convertFrom0to1 (0.75f), range.interval);
        EXPECT_FLOAT_EQ ((float) knob.getDoubleClickReturnValue(), range.convertFrom0to1 (p.getDefaultValue()));
    }
}
