#include "engine/dsp/CurveTableSlot.h"

#include <gtest/gtest.h>

namespace
{
CurveTableSlot::Table filled (float v)
{
    CurveTableSlot::Table t;
    t.fill (v);
    return t;
}
} // namespace

// The template is asked for once per change of tag, not every block, and again after an
// install that came too late has been dropped, since the table in force may be that install's
// predecessor rather than the template.
TEST (CurveTableSlot, AsksForTheTemplateOnlyWhenTheTableInForceIsNotIt)
{
    CurveTableSlot slot;
    auto table = filled (0.0f);
    const auto drawn = filled (0.5f);

    EXPECT_FALSE (slot.update (0, table)) << "the start-up table already is template 0";
    EXPECT_TRUE (slot.update (1, table));
    EXPECT_FALSE (slot.update (1, table));

    slot.install (drawn.data(), 1);
    EXPECT_FALSE (slot.update (1, table));
    EXPECT_EQ (table[10], 0.5f);
    EXPECT_EQ (slot.getLoadedTag(), 1);

    // Made for template 2, arriving when 1 is chosen again: dropped, and 1 loads afresh.
    slot.install (drawn.data(), 2);
    table = filled (0.0f);
    EXPECT_TRUE (slot.update (1, table));
    EXPECT_EQ (table[10], 0.0f);
    EXPECT_EQ (slot.getLoadedTag(), 1);
    EXPECT_FALSE (slot.update (1, table));
}
