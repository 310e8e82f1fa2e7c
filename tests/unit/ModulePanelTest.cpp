/*
 * Tests the module panel editor against a prepared audio processor. Each panel is opened for one
 * of two curve modules, Reverse Swell or Volume Shape, and its controls, layout, parameter
 * bindings and curve editor are checked. Apart from what it reads when opened, the panel follows
 * the processor only in timerCallback, which the tests call by hand. User actions on its controls
 * write parameters as begin/set/end gestures, which a host log records. Curves go from the editor
 * into a shared curve store and reach each module's table only when the processor runs a block.
 * Volume Shape tables hold the editor's values doubled and clamped to 0..2; Reverse Swell tables
 * are clamped to 0..1.
 */
#include "ProcessorTestSupport.h"

#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"
#include "gui/ModulePanel.h"
#include "gui/Palette.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
using orbo_test::HostLog;

// These values are passed as the module argument to the panel constructor and also used as array
// indices.
enum Module { reverseSwell = 0, volumeShape = 1 };

// Builds an event at the target's centre, with the target as both event and originating component
// and a click count of 1.
juce::MouseEvent clickEvent (juce::Component& target, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    const auto centre = target.getLocalBounds().getCentre().toFloat();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, centre, now, 1, false);
}

void click (juce::Component& target)
{
    // The handlers are called directly, not dispatched through the desktop. A button still sees a
    // press and a release at its centre, which is enough to toggle it in these tests.
    target.mouseDown (clickEvent (target, juce::ModifierKeys::leftButtonModifier));
    target.mouseUp (clickEvent (target, {}));
}

// Same as clickEvent, but at a chosen position, for the curve editor's point hits.
juce::MouseEvent eventAt (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, position, now, 1, false);
}

// The log expected when each id is written as one whole gesture (begin, set, end), one id after
// another in the given order.
std::vector<juce::String> gestureLog (std::initializer_list<const char*> ids)
{
    std::vector<juce::String> out;
    for (auto* id : ids)
    {
        out.push_back (juce::String ("begin ") + id);
        out.push_back (juce::String ("set ") + id);
        out.push_back (juce::String ("end ") + id);
    }
    return out;
}

// Gives failure messages readable point lists.
juce::String show (const CurvePoints& pts)
{
    return pointsToString (pts);
}

struct ModulePanelTest : ::testing::Test
{
    void SetUp() override
    {
        // Blocks of 256 match what runBlock sends.
        processor.prepareToPlay (48000.0, 256);
    }

    std::unique_ptr<ModulePanel> open (int module)
    {
        auto panel = std::make_unique<ModulePanel> (processor, module);
        // 352 x 256 is the design size the layout test measures against.
        panel->setSize (352, 256);
        return panel;
    }

    // Runs one silent block, so the modules adopt whatever was installed.
    void runBlock()
    {
        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    const float* moduleTable (int module) const
    {
        // These tables only change when a block is processed, which is why tests call runBlock
        // before reading them.
        return module == reverseSwell ? processor.reverseSwell.getCurveTable()
                                      : processor.volumeShape.getCurveTable();
    }

    SharedCurve& curve (int module) { return module == reverseSwell ? processor.rsCurve : processor.vsCurve; }

    float value (const char* id) { return orbo_test::value (processor, id); }
    void hostSets (const char* id, float v) { orbo_test::setValue (processor, id, v); }

    OrboAudioProcessor processor;
};

//==============================================================================
TEST_F (ModulePanelTest, EachModuleBuildsItsOwnControls)
{
    struct Case
    {
        int module;
        const char* title;
        juce::Colour accent;
        const char* prefix;
        const char* amountCaption;
        const char* amountId;
        const char* curveTooltip;
        std::vector<juce::String> templates;
        bool unityLine;
    };

    const Case cases[] = {
        { reverseSwell, "REVERSE SWELL", paletteRed, "rs", "REVERB", "rsReverb",
          "Drawable swell envelope. Click to add points, drag to move, right-click to delete.",
          { "Bloom", "Sigh", "Ghost", "Spear", "Wave", "Pulse" }, false },
        { volumeShape, "VOLUME SHAPE", paletteGreen, "vs", "INTENSITY", "vsIntensity",
          "Drawable gain envelope. Mid line (0.5) = unity, below = duck, above = boost.",
          { "Duck", "Pump", "Fade In", "Fade Out", "Sine", "Sawtooth", "Reverse Saw" }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        auto panel = open (c.module);

        EXPECT_EQ (panel->title, c.title);
        EXPECT_EQ (panel->paramPrefix, c.prefix);
        EXPECT_EQ (panel->accent, c.accent);
        EXPECT_EQ (panel->powerButton.accent, c.accent);
        EXPECT_EQ (panel->curveEditor.accent, c.accent);
        EXPECT_EQ (panel->curveEditor.showUnityLine, c.unityLine);
        EXPECT_EQ (panel->curveEditor.getTooltip(), c.curveTooltip);
        EXPECT_TRUE (panel->powerButton.getClickingTogglesState());

        EXPECT_EQ (panel->lengthLabel.getText(), "LENGTH");
        EXPECT_EQ (panel->amountLabel.getText(), c.amountCaption);
        EXPECT_EQ (panel->mixLabel.getText(), "MIX");
        EXPECT_EQ (panel->lengthKnob.getTextValueSuffix(), " ms");
        EXPECT_EQ (panel->amountKnob.getTextValueSuffix(), "");
        EXPECT_EQ (panel->mixKnob.findColour (juce::Slider::rotarySliderFillColourId), c.accent);
        EXPECT_EQ (panel->lengthKnob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (panel->lengthLabel.findColour (juce::Label::textColourId), paletteLabel);

        // Each knob follows its own parameter at the panel's tick, and its range is the parameter's.
        const std::pair<juce::Slider*, juce::String> bindings[] = {
            { &panel->lengthKnob, juce::String (c.prefix) + "Length" },
            { &panel->amountKnob, c.amountId },
            { &panel->mixKnob, juce::String (c.prefix) + "Mix" },
        };

        // Each parameter is set to 0.3 normalised and the panel ticks once. The knob must then
        // show that value in the parameter's own units.
        for (const auto& [knob, id] : bindings)
        {
            auto& prm = orbo_test::param (processor, id.toRawUTF8());
            prm.setValueNotifyingHost (0.3f);
            panel->timerCallback();
            EXPECT_NEAR (knob->getValue(), prm.convertFrom0to1 (0.3f), 1.0e-3) << id;
            EXPECT_FLOAT_EQ ((float) knob->getMaximum(), prm.getNormalisableRange().end) << id;
        }

        ASSERT_EQ (panel->templateBox.getNumItems(), (int) c.templates.size());
        for (int i = 0; i < panel->templateBox.getNumItems(); ++i)
        {
            EXPECT_EQ (panel->templateBox.getItemText (i), c.templates[(size_t) i]);
            EXPECT_EQ (panel->templateBox.getItemId (i), i + 1);
        }
        EXPECT_EQ (panel->getTemplateNames(), c.templates);
        EXPECT_EQ (panel->templateBox.getText(), c.templates[0]);

        EXPECT_EQ (panel->targetLabel.getText(), "TARGET");
        EXPECT_EQ (panel->bandSlider.getSliderStyle(), juce::Slider::TwoValueHorizontal);
        EXPECT_DOUBLE_EQ (panel->bandSlider.getMinimum(), 20.0);
        EXPECT_DOUBLE_EQ (panel->bandSlider.getMaximum(), 20000.0);
        // The skew puts 1000 Hz at the middle of the slider, not at the geometric middle of
        // 20..20000, which is about 632 Hz.
        EXPECT_NEAR (panel->bandSlider.proportionOfLengthToValue (0.5), 1000.0, 1.0e-6);
        // The track is the accent at alpha 166 out of 255.
        EXPECT_EQ (panel->bandSlider.findColour (juce::Slider::trackColourId), c.accent.withAlpha ((juce::uint8) 166));
        EXPECT_EQ (panel->enableParamId, juce::String (c.prefix) + "Enable");

        // The Reverse Swell extras exist only in the Reverse Swell panel.
        const bool rs = c.module == reverseSwell;
        EXPECT_EQ (panel->modeButton.getParentComponent() == panel.get(), rs);
        EXPECT_EQ (panel->colorKnob.getParentComponent() == panel.get(), rs);
        EXPECT_EQ (panel->harmonyBox.getParentComponent() == panel.get(), rs);
        // Power, the three knobs, and colour and harmony in Reverse Swell.
        EXPECT_EQ (panel->controls.size(), rs ? 6u : 4u);
        EXPECT_EQ (panel->modeParam != nullptr, rs);
        // Reverse Swell's panel has five more children than Volume Shape's.
        EXPECT_EQ (panel->getNumChildComponents(), rs ? 17 : 12);
    }
}

TEST_F (ModulePanelTest, ReverseSwellExtrasAreBound)
{
    auto panel = open (reverseSwell);

    EXPECT_EQ (panel->modeButton.getButtonText(), "REVERB");
    EXPECT_EQ (panel->colorLabel.getText(), "COLOR");
    EXPECT_EQ (panel->harmonyLabel.getText(), "HARMONY");
    // Harmony is hidden until spectral mode, as the layout test shows.
    EXPECT_FALSE (panel->harmonyBox.isVisible());
    EXPECT_FALSE (panel->harmonyLabel.isVisible());

    ASSERT_EQ (panel->harmonyBox.getNumItems(), 9);
    EXPECT_EQ (panel->harmonyBox.getItemText (8), "Played (MIDI)");

    hostSets (ParamIDs::rsColor, 0.25f);
    panel->timerCallback();
    EXPECT_NEAR (panel->colorKnob.getValue(), 0.25, 1.0e-3);

    hostSets (ParamIDs::rsHarmony, 5.0f);
    panel->timerCallback();
    // Combo ids are the parameter value plus one: value 5 selects id 6, and choosing id 9 writes 8
    // back.
    EXPECT_EQ (panel->harmonyBox.getSelectedId(), 6);

    panel->harmonyBox.setSelectedId (9, juce::sendNotificationSync);
    EXPECT_EQ (value (ParamIDs::rsHarmony), 8.0f);
}

//==============================================================================
TEST_F (ModulePanelTest, LayoutAtDesignSize)
{
    using R = juce::Rectangle<int>;

    struct Case
    {
        const char* name;
        int module;
        int mode;
        R template_, target, slider, readout, curve;
        std::vector<R> knobs, captions;
    };

    // In spectral mode the curve editor shrinks from 140 to 116 high. The target row moves up 24
    // px to 174 to make room for the harmony row at 197. The four knobs go from 16 high every 38
    // px to 10 high every 32 px. Volume Shape has three 28 px knobs every 50 px and a template box
    // narrowed to 180 because it has no mode button.
    const Case cases[] = {
        { "reverse swell, reverb", reverseSwell, 0,
          { 16, 226, 216, 22 }, { 16, 198, 50, 20 }, { 70, 198, 166, 20 }, { 240, 198, 96, 20 }, { 12, 48, 236, 140 },
          { { 264, 48, 76, 16 }, { 264, 86, 76, 16 }, { 264, 124, 76, 16 }, { 264, 162, 76, 16 } },
          { { 264, 64, 76, 14 }, { 264, 102, 76, 14 }, { 264, 140, 76, 14 }, { 264, 178, 76, 14 } } },
        { "reverse swell, spectral", reverseSwell, 1,
          { 16, 226, 216, 22 }, { 16, 174, 50, 20 }, { 70, 174, 166, 20 }, { 240, 174, 96, 20 }, { 12, 48, 236, 116 },
          { { 264, 48, 76, 10 }, { 264, 80, 76, 10 }, { 264, 112, 76, 10 }, { 264, 144, 76, 10 } },
          { { 264, 58, 76, 14 }, { 264, 90, 76, 14 }, { 264, 122, 76, 14 }, { 264, 154, 76, 14 } } },
        { "volume shape", volumeShape, 0,
          { 16, 226, 180, 22 }, { 16, 198, 50, 20 }, { 70, 198, 166, 20 }, { 240, 198, 96, 20 }, { 12, 48, 236, 140 },
          { { 264, 48, 76, 28 }, { 264, 98, 76, 28 }, { 264, 148, 76, 28 } },
          { { 264, 76, 76, 14 }, { 264, 126, 76, 14 }, { 264, 176, 76, 14 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Opening with the mode already set must give the spectral layout at once.
        hostSets (ParamIDs::rsMode, (float) c.mode);
        auto panel = open (c.module);

        EXPECT_EQ (panel->powerButton.getBounds(), R (323, 15, 18, 18));
        EXPECT_EQ (panel->templateBox.getBounds(), c.template_);
        EXPECT_EQ (panel->targetLabel.getBounds(), c.target);
        EXPECT_EQ (panel->bandSlider.getBounds(), c.slider);
        EXPECT_EQ (panel->bandReadout.getBounds(), c.readout);
        EXPECT_EQ (panel->curveEditor.getBounds(), c.curve);

        std::vector<juce::Slider*> knobs { &panel->lengthKnob, &panel->amountKnob };
        std::vector<juce::Label*> captions { &panel->lengthLabel, &panel->amountLabel };
        if (c.module == reverseSwell)
        {
            knobs.push_back (&panel->colorKnob);
            captions.push_back (&panel->colorLabel);
        }
        knobs.push_back (&panel->mixKnob);
        captions.push_back (&panel->mixLabel);

        ASSERT_EQ (knobs.size(), c.knobs.size());
        for (size_t i = 0; i < knobs.size(); ++i)
        {
            EXPECT_EQ (knobs[i]->getBounds(), c.knobs[i]) << "knob " << i;
            EXPECT_EQ (captions[i]->getBounds(), c.captions[i]) << "caption " << i;
        }

        if (c.module == reverseSwell)
        {
            EXPECT_EQ (panel->modeButton.getBounds(), R (240, 226, 96, 22));
            EXPECT_EQ (panel->harmonyBox.isVisible(), c.mode == 1);
            EXPECT_EQ (panel->modeButton.getButtonText(), c.mode == 1 ? "SPECTRAL" : "REVERB");

            if (c.mode == 1)
            {
                EXPECT_EQ (panel->harmonyLabel.getBounds(), R (16, 197, 64, 22));
                EXPECT_EQ (panel->harmonyBox.getBounds(), R (80, 197, 256, 22));
            }
        }
        else
        {
            // Volume Shape never lays out the mode button, so it keeps empty bounds.
            EXPECT_TRUE (panel->modeButton.getBounds().isEmpty());
        }
    }
}

//==============================================================================
TEST_F (ModulePanelTest, PowerButtonWritesTheEnableParameterAsOneGesture)
{
    for (int module : { reverseSwell, volumeShape })
    {
        const char* id = module == reverseSwell ? ParamIDs::rsEnable : ParamIDs::vsEnable;
        SCOPED_TRACE (id);
        auto panel = open (module);
        // Enable starts on, so the first click turns it off.
        ASSERT_TRUE (panel->powerButton.getToggleState());

        HostLog log (processor);
        // One click must write the enable parameter as one complete gesture, and the second click
        // must write it back to 1 the same way.
        click (panel->powerButton);

        EXPECT_FALSE (panel->powerButton.getToggleState());
        EXPECT_EQ (value (id), 0.0f);
        EXPECT_EQ (log.events, gestureLog ({ id }));

        log.events.clear();
        click (panel->powerButton);
        EXPECT_EQ (value (id), 1.0f);
        EXPECT_EQ (log.events, gestureLog ({ id }));
    }
}

TEST_F (ModulePanelTest, PowerButtonFollowsTheParameterWithoutWritingBack)
{
    hostSets (ParamIDs::vsEnable, 0.0f);
    auto panel = open (volumeShape);
    EXPECT_FALSE (panel->powerButton.getToggleState());

    HostLog log (processor);
    hostSets (ParamIDs::vsEnable, 1.0f);
    // The log is cleared after the host's own write, so only what the tick does is checked, and
    // the tick must write nothing back.
    log.events.clear();

    panel->timerCallback();
    EXPECT_TRUE (panel->powerButton.getToggleState());

    hostSets (ParamIDs::vsEnable, 0.0f);
    log.events.clear();
    panel->timerCallback();
    EXPECT_FALSE (panel->powerButton.getToggleState());
    EXPECT_TRUE (log.events.empty());
}

//==============================================================================
TEST_F (ModulePanelTest, OpeningShowsWhatPlaysAndChangesNothing)
{
    // A fresh instance plays the first template; a stored list plays as it was stored.
    processor.setCurvePoints (CurveModule::reverseSwell,
                              orbo_test::points ({ { 1.0f, 0.2f }, { 0.0f, 0.9f }, { 0.4f, 0.6f } }));
    const auto sorted = orbo_test::points ({ { 0.0f, 0.9f }, { 0.4f, 0.6f }, { 1.0f, 0.2f } });

    // This block installs the stored curve in the modules before the baseline tables are copied.
    runBlock();
    std::array<std::vector<float>, 2> before;
    for (int module : { reverseSwell, volumeShape })
        before[(size_t) module].assign (moduleTable (module), moduleTable (module) + CurveEditor::tableSize);
    const auto storedVs = processor.vsCurve.load();

    for (int module : { reverseSwell, volumeShape })
    {
        SCOPED_TRACE (module);
        auto panel = open (module);
        // Volume Shape has no stored list here, so it shows its first template.
        const auto expected = module == reverseSwell ? sorted : panel->makeTemplatePoints (0);

        EXPECT_EQ (panel->curveEditor.points, expected) << show (panel->curveEditor.points);
        EXPECT_EQ (panel->templateBox.getSelectedItemIndex(), 0);

        // Ticking and then destroying the panel before the block shows that neither opening nor
        // closing hands a curve to the modules.
        panel->timerCallback();
        panel.reset();
        runBlock();

        const float scale = module == reverseSwell ? 1.0f : 2.0f;
        // A separate editor turns the expected points into the table the module should hold, which
        // is doubled for Volume Shape.
        CurveEditor drawn;
        drawn.setPoints (expected);
        for (int i = 0; i < CurveEditor::tableSize; ++i)
        {
            ASSERT_EQ (moduleTable (module)[i], before[(size_t) module][(size_t) i]) << i;
            ASSERT_FLOAT_EQ (moduleTable (module)[i], scale * drawn.table[i]) << i;
        }
    }

    EXPECT_EQ (processor.vsCurve.load(), storedVs) << "opening hands nothing back";
}

TEST_F (ModulePanelTest, TemplatePointsPerModule)
{
    auto rs = open (reverseSwell);
    auto vs = open (volumeShape);

    const auto bloom = orbo_test::points ({ { 0.0f, 0.0f }, { 1.0f, 1.0f } });
    const auto flat = orbo_test::points ({ { 0.0f, 0.5f }, { 1.0f, 0.5f } });

    // Reverse Swell template 4 has six points, and template 5 steps from 0 to 1 between x 0.49 and
    // 0.51.
    EXPECT_EQ (rs->makeTemplatePoints (4).size(), 6u);
    EXPECT_EQ (rs->makeTemplatePoints (5), orbo_test::points ({ { 0, 0 }, { 0.49f, 0 }, { 0.51f, 1 }, { 1, 1 } }));
    EXPECT_EQ (vs->makeTemplatePoints (6), orbo_test::points ({ { 0, 0 }, { 1, 0.5f } }));

    // Outside the list each module falls back to its plain two-point curve.
    for (int index : { -1, 6, 99 })
        EXPECT_EQ (rs->makeTemplatePoints (index), bloom) << index;
    // Volume Shape lists seven templates, so index 7 is the first out of range; Reverse Swell
    // lists six.
    for (int index : { -1, 7, 99 })
        EXPECT_EQ (vs->makeTemplatePoints (index), flat) << index;

    for (int module : { reverseSwell, volumeShape })
    {
        const auto& panel = module == reverseSwell ? *rs : *vs;
        // Every template has at least two points, starts at x 0, ends at x 1, and has strictly
        // rising x.
        for (int i = 0; i < (int) panel.getTemplateNames().size(); ++i)
        {
            const auto pts = panel.makeTemplatePoints (i);
            ASSERT_GE (pts.size(), 2u);
            EXPECT_EQ (pts.front().x, 0.0f);
            EXPECT_EQ (pts.back().x, 1.0f);
            for (size_t k = 1; k < pts.size(); ++k)
                EXPECT_LT (pts[k - 1].x, pts[k].x) << module << "/" << i;
        }
    }
}

//==============================================================================
TEST_F (ModulePanelTest, EditedCurveIsStoredAndHandedOverConverted)
{
    // A curve that leaves 0..1 at both ends shows the clamping of each module.
    const auto wild = orbo_test::points ({ { 0.0f, -0.25f }, { 0.5f, 0.8f }, { 1.0f, 1.25f } });

    struct Case { int module; float lo, mid, hi; };
    // Reverse Swell clamps to 0..1. Volume Shape doubles first and then clamps to 0..2: the end
    // 1.25 becomes 2.5 -> 2.0, the middle 0.8 becomes 1.6, and the start -0.25 becomes 0.
    const Case cases[] = { { reverseSwell, 0.0f, 0.8f, 1.0f }, { volumeShape, 0.0f, 1.6f, 2.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.module);
        auto panel = open (c.module);
        panel->curveEditor.setPoints (wild);

        // setPoints writes to the shared curve straight away. The modules only get it at the next
        // block.
        EXPECT_EQ (curve (c.module).load(), wild);

        runBlock();
        const float* table = moduleTable (c.module);
        EXPECT_FLOAT_EQ (table[0], c.lo);
        // Index 512 is close to, but not exactly at, x 0.5, hence the tolerance.
        EXPECT_NEAR (table[512], c.mid, 1.0e-3f);
        EXPECT_FLOAT_EQ (table[1023], c.hi);

        const float scale = c.module == reverseSwell ? 1.0f : 2.0f;
        const float top = c.module == reverseSwell ? 1.0f : 2.0f;
        for (int i = 0; i < CurveEditor::tableSize; ++i)
            ASSERT_FLOAT_EQ (table[i], juce::jlimit (0.0f, top, scale * panel->curveEditor.table[i])) << i;
    }
}

TEST_F (ModulePanelTest, FlatVolumeCurveIsUnityGain)
{
    auto panel = open (volumeShape);
    // A flat 0.5 is the unity line: doubled, it gives gain 1.0 everywhere.
    panel->curveEditor.setPoints (orbo_test::points ({ { 0.0f, 0.5f }, { 1.0f, 0.5f } }));
    runBlock();

    for (int i = 0; i < CurveEditor::tableSize; ++i)
        ASSERT_FLOAT_EQ (processor.volumeShape.getCurveTable()[i], 1.0f) << i;
}

TEST_F (ModulePanelTest, MouseEditReachesTheProcessorOnRelease)
{
    auto panel = open (volumeShape);
    auto& editor = panel->curveEditor;
    // The Duck template that Volume Shape opens with has three handles.
    ASSERT_EQ (editor.points.size(), 3u);

    // Well away from the three Duck handles.
    const juce::Point<float> spot { (float) editor.getWidth() * 0.25f, 20.0f };
    // A press on empty space adds a point in the editor, but the processor keeps three points
    // until the release.
    editor.mouseDown (eventAt (editor, spot, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ (processor.getCurvePoints (CurveModule::volumeShape).size(), 3u) << "nothing is stored before the release";

    // A tick while the point is held leaves it with the mouse.
    processor.setCurvePoints (CurveModule::volumeShape, panel->makeTemplatePoints (1));
    panel->timerCallback();
    EXPECT_EQ (editor.points.size(), 4u);

    // The release stores the editor's four points, overwriting the curve set during the drag.
    editor.mouseUp (eventAt (editor, spot, {}));
    EXPECT_EQ (editor.points.size(), 4u);
    EXPECT_EQ (processor.vsCurve.load(), editor.points);

    runBlock();
    EXPECT_FLOAT_EQ (processor.volumeShape.getCurveTable()[256],
                     juce::jlimit (0.0f, 2.0f, 2.0f * editor.table[256]));
}

//==============================================================================
// What the panel shows follows the processor within one tick, whoever changed it.
TEST_F (ModulePanelTest, PanelFollowsPresetsRestoresAndTemplateAutomation)
{
    auto rs = open (reverseSwell);
    auto vs = open (volumeShape);
    // At 125 ms, one tick means the panel can lag the processor by up to an eighth of a second.
    ASSERT_EQ (rs->getTimerInterval(), 125) << "one tick is the panel's whole delay";

    // After a block, each panel's selected template must match its preset parameter and its points
    // must match the processor's curve. Each module table must equal the editor's table, scaled
    // and clamped.
    const auto expectShowsWhatPlays = [this, &rs, &vs] (const char* when)
    {
        SCOPED_TRACE (when);
        runBlock();

        for (auto* panel : { rs.get(), vs.get() })
        {
            const auto module = panel == rs.get() ? CurveModule::reverseSwell : CurveModule::volumeShape;
            const char* id = panel == rs.get() ? ParamIDs::rsPreset : ParamIDs::vsPreset;
            EXPECT_EQ (panel->templateBox.getSelectedItemIndex(), (int) value (id));
            EXPECT_EQ (panel->curveEditor.points, processor.getCurvePoints (module));

            const float scale = panel == rs.get() ? 1.0f : 2.0f;
            const float* table = moduleTable (panel == rs.get() ? reverseSwell : volumeShape);
            for (int i = 0; i < CurveEditor::tableSize; ++i)
                ASSERT_FLOAT_EQ (table[i], juce::jlimit (0.0f, scale, scale * panel->curveEditor.table[i])) << i;
        }
    };

    // "Vocal Ghost" brings its own curves with "Ghost" and "Duck".
    const auto& preset = getFactoryPresets()[2];
    processor.applyFactoryPreset (2);
    rs->timerCallback();
    vs->timerCallback();
    EXPECT_EQ (rs->curveEditor.points, preset.rsPoints);
    EXPECT_EQ (rs->templateBox.getText(), "Ghost");
    expectShowsWhatPlays ("preset");

    // Host automation of the templates: the template's points replace the drawn ones.
    hostSets (ParamIDs::vsPreset, 1.0f);
    hostSets (ParamIDs::rsPreset, 4.0f);
    rs->timerCallback();
    vs->timerCallback();
    EXPECT_EQ (vs->templateBox.getText(), "Pump");
    EXPECT_EQ (vs->curveEditor.points, vs->makeTemplatePoints (1));
    EXPECT_EQ (rs->curveEditor.points, rs->makeTemplatePoints (4));
    expectShowsWhatPlays ("automation");

    // Back to the template the preset's curve came with: the template, not the old curve.
    hostSets (ParamIDs::rsPreset, 2.0f);
    rs->timerCallback();
    EXPECT_EQ (rs->curveEditor.points, rs->makeTemplatePoints (2));
    expectShowsWhatPlays ("back again");

    // A restored state brings its own curve, or the template where it has none.
    OrboAudioProcessor source;
    // The source state selects Volume Shape template 3 and Reverse Swell template 5. Only Reverse
    // Swell gets its own points, so after restore it shows those points and Volume Shape shows
    // template 3.
    orbo_test::setValue (source, ParamIDs::vsPreset, 3.0f);
    orbo_test::setValue (source, ParamIDs::rsPreset, 5.0f);
    source.setCurvePoints (CurveModule::reverseSwell, orbo_test::points ({ { 0, 0.3f }, { 0.6f, 0.9f }, { 1, 0.1f } }));
    juce::MemoryBlock block;
    source.getStateInformation (block);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    rs->timerCallback();
    vs->timerCallback();
    EXPECT_EQ (rs->curveEditor.points, source.getCurvePoints (CurveModule::reverseSwell));
    EXPECT_EQ (vs->curveEditor.points, vs->makeTemplatePoints (3));
    EXPECT_EQ (rs->templateBox.getText(), "Pulse");
    EXPECT_EQ (vs->templateBox.getText(), "Fade Out");
    expectShowsWhatPlays ("restore");
}

//==============================================================================
TEST_F (ModulePanelTest, ChoosingATemplateAlsoTheShownOneResetsTheCurve)
{
    for (int module : { reverseSwell, volumeShape })
    {
        SCOPED_TRACE (module);
        auto panel = open (module);
        const char* id = module == reverseSwell ? ParamIDs::rsPreset : ParamIDs::vsPreset;
        const auto drawn = orbo_test::points ({ { 0.0f, 0.7f }, { 0.3f, 0.1f }, { 1.0f, 0.6f } });

        struct Step { int index; const char* what; };
        // Choosing the template already shown still resets the drawn curve, not only a change of
        // template.
        for (const auto& step : { Step { 2, "another template" }, Step { 2, "the shown template again" } })
        {
            SCOPED_TRACE (step.what);
            panel->curveEditor.setPoints (drawn);
            runBlock();

            HostLog log (processor);
            // itemChosen takes the combo id, which is index + 1.
            panel->templateBox.itemChosen (step.index + 1);

            EXPECT_EQ (panel->templateBox.getSelectedItemIndex(), step.index);
            EXPECT_EQ (panel->curveEditor.points, panel->makeTemplatePoints (step.index));
            EXPECT_EQ (curve (module).load(), panel->makeTemplatePoints (step.index));
            EXPECT_EQ (value (id), (float) step.index);
            // The choice writes the preset parameter as one gesture. The curve itself is not a
            // host parameter.
            EXPECT_EQ (log.events, gestureLog ({ id }));

            runBlock();
            const float scale = module == reverseSwell ? 1.0f : 2.0f;
            for (int i = 0; i < CurveEditor::tableSize; ++i)
                ASSERT_FLOAT_EQ (moduleTable (module)[i], scale * panel->curveEditor.table[i]) << i;
        }
    }
}

//==============================================================================
TEST (FormatHz, ShortBandEdgeTexts)
{
    // Below 1000 the value is rounded to whole hertz (999.4 -> 999). Up to 9999 it shows one
    // decimal with k, so 9999 rounds to 10.0k. From 10000 it shows k without trailing zeros (12345
    // -> 12.345k, 20000 -> 20k).
    const std::pair<float, const char*> cases[] = {
        { 20.0f, "20" }, { 999.0f, "999" }, { 999.4f, "999" }, { 1000.0f, "1.0k" }, { 2500.0f, "2.5k" },
        { 9999.0f, "10.0k" }, { 10000.0f, "10k" }, { 12345.0f, "12.345k" }, { 20000.0f, "20k" },
    };

    for (const auto& [hz, text] : cases)
        EXPECT_EQ (formatHz (hz), text) << hz;
}

TEST_F (ModulePanelTest, BandSliderAndReadoutFollowTheParameters)
{
    auto panel = open (reverseSwell);
    EXPECT_EQ (panel->bandReadout.getText(), "20 - 20k Hz");

    hostSets (ParamIDs::rsLoHz, 1000.0f);
    hostSets (ParamIDs::rsHiHz, 9999.0f);
    EXPECT_EQ (panel->bandReadout.getText(), "20 - 20k Hz") << "only the timer follows the host";

    HostLog log (processor);
    panel->timerCallback();
    EXPECT_DOUBLE_EQ (panel->bandSlider.getMinValue(), 1000.0);
    EXPECT_DOUBLE_EQ (panel->bandSlider.getMaxValue(), 9999.0);
    EXPECT_EQ (panel->bandReadout.getText(), "1.0k - 10.0k Hz");
    // Following the host must write nothing back.
    EXPECT_TRUE (log.events.empty());
}

TEST_F (ModulePanelTest, CrossedBandEdgesShowSortedAndStayInTheParameters)
{
    hostSets (ParamIDs::vsLoHz, 5000.0f);
    // The edges are stored crossed, low above high.
    hostSets (ParamIDs::vsHiHz, 300.0f);

    HostLog log (processor);
    auto panel = open (volumeShape);
    // The slider shows the edges sorted, but the parameters keep their crossed values and nothing
    // is written back.
    EXPECT_DOUBLE_EQ (panel->bandSlider.getMinValue(), 300.0);
    EXPECT_DOUBLE_EQ (panel->bandSlider.getMaxValue(), 5000.0);

    panel->timerCallback();
    EXPECT_DOUBLE_EQ (panel->bandSlider.getMinValue(), 300.0);
    EXPECT_EQ (panel->bandReadout.getText(), "300 - 5.0k Hz");
    EXPECT_EQ (value (ParamIDs::vsLoHz), 5000.0f);
    EXPECT_EQ (value (ParamIDs::vsHiHz), 300.0f);
    EXPECT_TRUE (log.events.empty());
}

TEST_F (ModulePanelTest, MovingOneThumbWritesBothEdges)
{
    auto panel = open (volumeShape);
    HostLog log (processor);

    // Moving only the lower thumb writes both edges, each as its own gesture with the low edge
    // first. The readout updates at once, without waiting for a tick.
    panel->bandSlider.setMinValue (500.0, juce::sendNotificationSync);

    EXPECT_EQ (value (ParamIDs::vsLoHz), 500.0f);
    EXPECT_EQ (value (ParamIDs::vsHiHz), 20000.0f);
    EXPECT_EQ (log.events, gestureLog ({ ParamIDs::vsLoHz, ParamIDs::vsHiHz }));
    EXPECT_EQ (panel->bandReadout.getText(), "500 - 20k Hz");

    // The timer then finds nothing to do.
    log.events.clear();
    // The parameters now match the slider, so the tick writes nothing.
    panel->timerCallback();
    EXPECT_TRUE (log.events.empty());
}

//==============================================================================
TEST_F (ModulePanelTest, ModeButtonTogglesTheEngineAndTheLayout)
{
    auto panel = open (reverseSwell);
    panel->timerCallback();
    ASSERT_EQ (panel->lastModeIndex, 0);

    HostLog log (processor);
    // The click flips rsMode from 0 to 1 as one gesture and rebuilds the layout straight away: the
    // curve editor is 116 high and harmony is shown.
    click (panel->modeButton);

    EXPECT_EQ (value (ParamIDs::rsMode), 1.0f);
    EXPECT_EQ (log.events, gestureLog ({ ParamIDs::rsMode }));
    EXPECT_EQ (panel->modeButton.getButtonText(), "SPECTRAL");
    EXPECT_TRUE (panel->harmonyBox.isVisible());
    EXPECT_TRUE (panel->harmonyLabel.isVisible());
    EXPECT_EQ (panel->curveEditor.getBounds(), juce::Rectangle<int> (12, 48, 236, 116));
    EXPECT_EQ (panel->lastModeIndex, 0) << "only the timer records the mode it saw";

    click (panel->modeButton);
    EXPECT_EQ (value (ParamIDs::rsMode), 0.0f);
    EXPECT_EQ (panel->modeButton.getButtonText(), "REVERB");
    EXPECT_FALSE (panel->harmonyBox.isVisible());
    EXPECT_EQ (panel->curveEditor.getBounds(), juce::Rectangle<int> (12, 48, 236, 140));
}

TEST_F (ModulePanelTest, ModeFollowsTheHost)
{
    auto panel = open (reverseSwell);
    hostSets (ParamIDs::rsMode, 1.0f);

    HostLog log (processor);
    panel->timerCallback();

    EXPECT_EQ (panel->lastModeIndex, 1);
    EXPECT_EQ (panel->modeButton.getButtonText(), "SPECTRAL");
    EXPECT_TRUE (panel->harmonyBox.isVisible());
    EXPECT_EQ (panel->bandSlider.getBounds(), juce::Rectangle<int> (70, 174, 166, 20));
    EXPECT_TRUE (log.events.empty());
}

//==============================================================================
TEST_F (ModulePanelTest, TriggerCountLightsTheCurveOncePerTick)
{
    // Each panel watches only its own module's trigger counter. Both counters are zeroed before
    // opening, so the panel starts from a count of 0.
    for (int module : { reverseSwell, volumeShape })
    {
        SCOPED_TRACE (module);
        auto& counter = module == reverseSwell ? processor.rsTriggerCounter : processor.vsTriggerCounter;
        auto& other = module == reverseSwell ? processor.vsTriggerCounter : processor.rsTriggerCounter;
        counter.store (0);
        other.store (0);

        auto panel = open (module);
        panel->timerCallback();
        EXPECT_EQ (panel->curveEditor.glow, 0.0f);

        // The other module's fires are not ours.
        other.store (4);
        panel->timerCallback();
        EXPECT_EQ (panel->curveEditor.glow, 0.0f);

        // A counter jump of any size lights the glow fully once, starts the editor's timer and
        // records 5 as the count seen.
        counter.store (5);
        panel->timerCallback();
        EXPECT_EQ (panel->curveEditor.glow, 1.0f);
        EXPECT_TRUE (panel->curveEditor.isTimerRunning());
        EXPECT_EQ (panel->lastTriggerCount, 5);

        // No new fire: the decaying glow is left alone.
        panel->curveEditor.glow = 0.3f;
        panel->timerCallback();
        EXPECT_EQ (panel->curveEditor.glow, 0.3f);
    }
}

//==============================================================================
// A saved curve text holding non-finite numbers, restored and shown, used to fill the Volume
// Shape table with NaN; so did a non-finite point handed to the editor. Neither reaches the
// modules now, and the output stays finite.
TEST_F (ModulePanelTest, NonFiniteCurvePointsNeverReachTheModules)
{
    auto rs = open (reverseSwell);
    auto vs = open (volumeShape);

    const auto expectFiniteTables = [this]
    {
        runBlock();
        for (int module : { reverseSwell, volumeShape })
            for (int i = 0; i < CurveEditor::tableSize; ++i)
                ASSERT_TRUE (std::isfinite (moduleTable (module)[i])) << "module " << module << ", entry " << i;
    };

    {
        SCOPED_TRACE ("restored from a saved block");
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        // The saved state is XML, and its CustomCurves child holds each curve as "x,y;x,y" text.
        // Rewriting that text and re-encoding it gives a state containing non-finite numbers.
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        auto* curves = xml->getChildByName ("CustomCurves");
        curves->setAttribute ("rsPoints", "0,nan;0.3,inf;0.6,0.5;1,0.2");
        curves->setAttribute ("vsPoints", "0,0.5;nan,0.1;0.5,nan;0.7,-inf;1,0.5");
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        processor.setStateInformation (block.getData(), (int) block.getSize());

        rs->timerCallback();
        vs->timerCallback();
        // Points with a non-finite value are dropped and the finite ones kept as they are. Reverse
        // Swell keeps two points that do not start at x 0. Volume Shape keeps its two 0.5 ends.
        EXPECT_EQ (rs->curveEditor.points, orbo_test::points ({ { 0.6f, 0.5f }, { 1.0f, 0.2f } }));
        EXPECT_EQ (vs->curveEditor.points, orbo_test::points ({ { 0.0f, 0.5f }, { 1.0f, 0.5f } }));
        expectFiniteTables();

        // Hits every quarter second for two seconds, through both modules.
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        int nonFinite = 0;

        // 96000 samples at 48 kHz is two seconds in blocks of 256. Every 12000 samples begins a
        // 40-sample burst at 0.9 on both channels.
        for (int start = 0; start < 96000; start += 256)
        {
            buffer.clear();
            for (int i = 0; i < 256; ++i)
                if ((start + i) % 12000 < 40)
                    for (int c = 0; c < 2; ++c)
                        buffer.setSample (c, i, 0.9f);

            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    nonFinite += std::isfinite (buffer.getSample (c, i)) ? 0 : 1;
        }

        // The Volume Shape trigger count must rise, so the bursts reached that module while the
        // restored curve was in place.
        EXPECT_GT (processor.vsTriggerCounter.load(), 0);
        EXPECT_EQ (nonFinite, 0);
    }

    {
        SCOPED_TRACE ("handed to the editor directly");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        rs->curveEditor.setPoints (orbo_test::points ({ { 0.0f, nan }, { 1.0f, 1.0f } }));
        // The non-finite values here are in both x and y, given to the editor without going
        // through the saved text.
        vs->curveEditor.setPoints (orbo_test::points ({ { 0.0f, 0.5f }, { 0.5f, inf }, { nan, 0.2f }, { 1.0f, 0.5f } }));
        expectFiniteTables();
    }
}

//==============================================================================
struct ModulePanelPaintTest : ModulePanelTest
{
    // Only the panel's own paint runs, not its children's, into a transparent image, so untouched
    // pixels keep alpha 0.
    juce::Image paintPanel (ModulePanel& panel)
    {
        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        juce::Graphics g (image);
        panel.paint (g);
        return image;
    }

    // Finds the darkest pixel in the title area, columns 17 to 306 and rows 9 to 32. Dark text
    // there shows the title was drawn.
    static float darkestInTitle (const juce::Image& image)
    {
        float darkest = 1.0f;
        for (int y = 9; y < 33; ++y)
            for (int x = 17; x < 307; ++x)
                darkest = juce::jmin (darkest, image.getPixelAt (x, y).getPerceivedBrightness());
        return darkest;
    }

    static void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
    {
        EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance);
        EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance);
        EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance);
        EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), tolerance);
    }
};

TEST_F (ModulePanelPaintTest, OffDimsOnlyTheBarAndTitle)
{
    auto panel = open (reverseSwell);

    const auto on = paintPanel (*panel);
    // Row 3 lies in the accent bar along the top; row 120 lies in the body.
    expectColourNear (on.getPixelAt (176, 3), paletteRed);
    expectColourNear (on.getPixelAt (176, 120), palettePanel);
    EXPECT_LT (darkestInTitle (on), paletteInk.getPerceivedBrightness() + 0.05f);

    panel->powerButton.setToggleState (false, juce::dontSendNotification);
    const auto off = paintPanel (*panel);
    // When off, the bar is the panel colour blended 115/255 of the way towards red, and the body
    // does not change.
    expectColourNear (off.getPixelAt (176, 3), palettePanel.interpolatedWith (paletteRed, 115.0f / 255.0f));
    expectColourNear (off.getPixelAt (176, 120), palettePanel);

    const auto dimmedInk = palettePanel.interpolatedWith (paletteInk, 115.0f / 255.0f);
    // The title ink is dimmed by the same blend. It stays dark enough that a title can still be
    // seen.
    EXPECT_GT (darkestInTitle (off), dimmedInk.getPerceivedBrightness() - 0.03f);
    EXPECT_LT (darkestInTitle (off), palettePanel.getPerceivedBrightness() - 0.1f) << "the title still shows";
}

TEST_F (ModulePanelPaintTest, TinyPanelsDrawLittleOrNothing)
{
    auto panel = open (volumeShape);

    // At 5 px wide nothing is painted. Every 7th row is checked.
    panel->setSize (5, 200);
    const auto narrow = paintPanel (*panel);
    for (int y = 0; y < narrow.getHeight(); y += 7)
        for (int x = 0; x < narrow.getWidth(); ++x)
            ASSERT_EQ (narrow.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;

    // A frame 10 px high: body and bar, but no room for a title.
    panel->setSize (352, 12);
    const auto flat = paintPanel (*panel);
    expectColourNear (flat.getPixelAt (176, 3), paletteGreen);
    // No pixel in the title area is dark enough to be title ink.
    for (int x = 17; x < 307; ++x)
        for (int y = 6; y < 10; ++y)
            ASSERT_GT (flat.getPixelAt (x, y).getPerceivedBrightness(), paletteInk.getPerceivedBrightness() + 0.3f) << x << "," << y;
}
} // namespace
