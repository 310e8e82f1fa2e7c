/*
 * Checks that curve points given to OrboAudioProcessor end up in the tables its reverseSwell and
 * volumeShape modules play, whether they come from setCurvePoints, a template parameter, saved
 * state or a factory preset. buildCurveTable serves as the reference: plays() compares a module's
 * live table, entry by entry and exactly, with the table buildCurveTable makes from the expected
 * points. The tests show that a new curve is installed at the next processBlock, so each change is
 * followed by a silent block before the tables are checked. One test also ties CurveEditor's drawn
 * table to the table a module builds.
 */
#include "ProcessorTestSupport.h"

#include "engine/CurveTable.h"
#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"
#include "gui/CurveEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using orbo_test::points;

// The table pointer each module reads from, so the checks see exactly what processBlock installed.
const float* playedTable (OrboAudioProcessor& p, CurveModule module)
{
    return module == CurveModule::reverseSwell ? p.reverseSwell.getCurveTable() : p.volumeShape.getCurveTable();
}

void runBlock (OrboAudioProcessor& p)
{
    // The content is irrelevant; the block matches the 128-sample size SetUp prepared and exists
    // to run the install step.
    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// The template-choice parameter ID for each module.
const char* templateId (CurveModule module)
{
    return module == CurveModule::reverseSwell ? ParamIDs::rsPreset : ParamIDs::vsPreset;
}

// The module plays exactly the table these points give.
testing::AssertionResult plays (OrboAudioProcessor& p, CurveModule module, const CurvePoints& pts)
{
    // Exact float equality: the played table must match the reference entry for entry, not merely
    // come close.
    const auto expected = buildCurveTable (module, pts);
    const float* table = playedTable (p, module);

    for (size_t i = 0; i < expected.size(); ++i)
        if (table[i] != expected[i])
            return testing::AssertionFailure() << "entry " << i << " plays " << table[i] << " instead of " << expected[i];

    return testing::AssertionSuccess();
}

class CurveHandoverTest : public testing::Test
{
protected:
    // Prepared before any test body runs blocks on it.
    void SetUp() override { p.prepareToPlay (48000.0, 128); }

    OrboAudioProcessor p;
};

// Tests loop over both, so every check covers each module.
const CurveModule modules[] = { CurveModule::reverseSwell, CurveModule::volumeShape };
} // namespace

//==============================================================================
TEST (CurveTable, ScalesClampsAndNeverHoldsANonFiniteValue)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    struct Case { const char* what; CurveModule module; CurvePoints pts; float first, middle, last; };
    // The swell table is clamped to 0..1. The volume-shape table is twice the drawn y, clamped to
    // 0..2, so y 0.5, 0.625 and 0.75 give 1.0, 1.25 and 1.5. Non-finite input makes the whole
    // swell table 0 and the whole gain table 1.
    const Case cases[] = {
        { "swell ramp", CurveModule::reverseSwell, points ({ { 0, 0 }, { 1, 1 } }), 0.0f, 0.5f, 1.0f },
        { "swell beyond 0..1", CurveModule::reverseSwell, points ({ { 0, -0.5f }, { 1, 1.5f } }), 0.0f, 0.5f, 1.0f },
        { "gain is twice the drawn y", CurveModule::volumeShape, points ({ { 0, 0.5f }, { 1, 0.75f } }), 1.0f, 1.25f, 1.5f },
        { "gain beyond 0..2", CurveModule::volumeShape, points ({ { 0, -1 }, { 0.5f, 3 }, { 1, 3 } }), 0.0f, 2.0f, 2.0f },
        { "unsorted", CurveModule::reverseSwell, points ({ { 1, 1 }, { 0, 0 } }), 0.0f, 0.5f, 1.0f },
        { "infinite y, swell is silent", CurveModule::reverseSwell, points ({ { 0, inf }, { 1, 0 } }), 0.0f, 0.0f, 0.0f },
        { "NaN y, swell is silent", CurveModule::reverseSwell, points ({ { 0, nan }, { 1, 1 } }), 0.0f, 0.0f, 0.0f },
        { "NaN y, gain is unity", CurveModule::volumeShape, points ({ { 0, 0 }, { 1, nan } }), 1.0f, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto table = buildCurveTable (c.module, c.pts);

        for (float v : table)
            ASSERT_TRUE (std::isfinite (v));

        EXPECT_FLOAT_EQ (table[0], c.first);
        // Entry 511 is x ≈ 0.4995, not 0.5, hence the tolerance.
        EXPECT_NEAR (table[511], c.middle, 2.0e-3f);
        EXPECT_FLOAT_EQ (table[1023], c.last);
    }
}

TEST (CurveTable, EditorDrawsWhatTheModulePlays)
{
    // Two points at one x make a step; both orders of the list give the same table.
    const auto step = points ({ { 0, 0.1f }, { 0.5f, 0.2f }, { 0.5f, 0.9f }, { 1, 0.7f } });

    // Covers the step in both list orders and one reverseSwell template.
    for (const auto& pts : { step, points ({ { 1, 0.7f }, { 0.5f, 0.2f }, { 0.5f, 0.9f }, { 0, 0.1f } }),
                             curveTemplatePoints (CurveModule::reverseSwell, 4) })
    {
        // Left unsized, as the table does not depend on the editor's layout.
        CurveEditor editor;
        editor.setPoints (pts);
        const auto table = buildCurveTable (CurveModule::volumeShape, pts);

        for (int i = 0; i < CurveEditor::tableSize; ++i)
            ASSERT_EQ (table[(size_t) i], juce::jlimit (0.0f, 2.0f, 2.0f * editor.table[i])) << i;
    }
}

//==============================================================================
TEST_F (CurveHandoverTest, SetCurvePointsStoresSortedAndInstallsAtTheNextBlock)
{
    for (auto module : modules)
    {
        SCOPED_TRACE ((int) module);
        const auto drawn = points ({ { 1, 0.2f }, { 0, 0.6f }, { 0.3f, 0.9f } });
        const auto sorted = points ({ { 0, 0.6f }, { 0.3f, 0.9f }, { 1, 0.2f } });

        // The stored list is sorted at once; the played table changes only when the next block
        // runs.
        p.setCurvePoints (module, drawn);
        EXPECT_EQ (p.getCurvePoints (module), sorted);
        runBlock (p);
        EXPECT_TRUE (plays (p, module, sorted));

        // Too few usable points change nothing, list or table.
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        // Each list has fewer than two finite points; the NaN x removes one of the two given.
        for (const auto& few : { CurvePoints {}, points ({ { 0.5f, 0.5f } }), points ({ { 0, 0 }, { nan, 1 } }) })
        {
            p.setCurvePoints (module, few);
            runBlock (p);
            EXPECT_EQ (p.getCurvePoints (module), sorted);
            EXPECT_TRUE (plays (p, module, sorted));
        }

        // Non-finite points are dropped; the rest plays.
        p.setCurvePoints (module, points ({ { 0, 0.25f }, { 0.5f, std::numeric_limits<float>::infinity() }, { 1, 0.75f } }));
        runBlock (p);
        EXPECT_EQ (p.getCurvePoints (module), points ({ { 0, 0.25f }, { 1, 0.75f } }));
        EXPECT_TRUE (plays (p, module, points ({ { 0, 0.25f }, { 1, 0.75f } })));
    }
}

// Each template plays the points the editor draws for it, from the start and after a choice
// from anywhere; a drawn curve does not come back when the choice returns to its template.
TEST_F (CurveHandoverTest, EveryTemplatePlaysItsPoints)
{
    for (auto module : modules)
    {
        SCOPED_TRACE ((int) module);
        runBlock (p);
        EXPECT_TRUE (plays (p, module, curveTemplatePoints (module, 0))) << "fresh instance";

        const auto drawn = points ({ { 0, 0.3f }, { 0.4f, 0.8f }, { 1, 0.3f } });
        p.setCurvePoints (module, drawn);

        // Going from the last template down to 0 makes each choice differ from the one before and
        // ends on the starting value 0, yet the drawn curve must not come back.
        for (int t = curveTemplateCount (module) - 1; t >= 0; --t)
        {
            SCOPED_TRACE (t);
            orbo_test::setValue (p, templateId (module), (float) t);
            runBlock (p);
            EXPECT_EQ (p.getCurvePoints (module), curveTemplatePoints (module, t));
            EXPECT_TRUE (plays (p, module, curveTemplatePoints (module, t)));
        }
    }
}

// A parameter change between two blocks that ends on the old choice still replaces the
// drawn curve, in the list as in the table.
TEST_F (CurveHandoverTest, TemplateChoiceAndBackBetweenBlocksStillReplacesTheCurve)
{
    const auto drawn = points ({ { 0, 0.3f }, { 0.4f, 0.8f }, { 1, 0.3f } });
    p.setCurvePoints (CurveModule::volumeShape, drawn);
    runBlock (p);
    ASSERT_TRUE (plays (p, CurveModule::volumeShape, drawn));

    // Set to 3 and back to 0 before any block, so the parameter's net value is unchanged.
    orbo_test::setValue (p, ParamIDs::vsPreset, 3.0f);
    orbo_test::setValue (p, ParamIDs::vsPreset, 0.0f);
    runBlock (p);

    const auto duck = curveTemplatePoints (CurveModule::volumeShape, 0);
    EXPECT_EQ (p.getCurvePoints (CurveModule::volumeShape), duck);
    EXPECT_TRUE (plays (p, CurveModule::volumeShape, duck));

    // And the saved state says so too.
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    // The CustomCurves element of the saved XML records template 0's points, not the drawn ones.
    EXPECT_EQ (xml->getChildByName ("CustomCurves")->getStringAttribute ("vsPoints"), pointsToString (duck));
}

// A restore and a preset play their curves with no editor involved; a restore without a
// usable curve plays its template even where a drawn curve played that template before.
TEST_F (CurveHandoverTest, RestoresAndPresetsPlayTheirCurvesWithoutTheEditor)
{
    OrboAudioProcessor source;
    // The source chooses template 3 and then draws its own swell curve over it.
    orbo_test::setValue (source, ParamIDs::rsPreset, 3.0f);
    const auto rs = points ({ { 0, 0 }, { 0.25f, 0.75f }, { 1, 0.5f } });
    source.setCurvePoints (CurveModule::reverseSwell, rs);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    // The restored choice arrives before the curve; the curve still wins.
    p.setStateInformation (block.getData(), (int) block.getSize());
    runBlock (p);
    EXPECT_EQ (orbo_test::value (p, ParamIDs::rsPreset), 3.0f);
    EXPECT_TRUE (plays (p, CurveModule::reverseSwell, rs));
    // The volume-shape module had no drawn curve in the state, so it plays template 0.
    EXPECT_TRUE (plays (p, CurveModule::volumeShape, curveTemplatePoints (CurveModule::volumeShape, 0)));

    // The same template, but the state has no curve of its own: the drawn one goes.
    p.setCurvePoints (CurveModule::volumeShape, points ({ { 0, 1 }, { 1, 1 } }));
    OrboAudioProcessor fresh;
    juce::MemoryBlock freshBlock;
    fresh.getStateInformation (freshBlock);
    p.setStateInformation (freshBlock.getData(), (int) freshBlock.getSize());
    runBlock (p);
    for (auto module : modules)
        EXPECT_TRUE (plays (p, module, curveTemplatePoints (module, 0)));

    // Each preset's listed points must be stored and played for both modules after one block.
    for (int i = 0; i < (int) getFactoryPresets().size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& preset = getFactoryPresets()[(size_t) i];
        p.applyFactoryPreset (i);
        runBlock (p);
        EXPECT_EQ (p.getCurvePoints (CurveModule::reverseSwell), preset.rsPoints);
        EXPECT_EQ (p.getCurvePoints (CurveModule::volumeShape), preset.vsPoints);
        EXPECT_TRUE (plays (p, CurveModule::reverseSwell, preset.rsPoints));
        EXPECT_TRUE (plays (p, CurveModule::volumeShape, preset.vsPoints));
    }
}
