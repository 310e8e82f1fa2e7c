#include "engine/dsp/SwellSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
// Renders that cost a fixed amount per step, as the schedule sees them.
struct FakeRenders
{
    explicit FakeRenders (std::vector<int> work, int step = 512) : left (std::move (work)), perStep (step) {}

    std::vector<int> left;        // work left before each render is ready
    int perStep;
    std::vector<int> stepsTaken = std::vector<int> (8, 0);

    bool run (SwellSchedule& s)
    {
        return s.run ([this] (int r) { return left[(size_t) r] <= 0; },
                      [this] (int r)
                      {
                          const int done = std::min (perStep, left[(size_t) r]);
                          left[(size_t) r] -= done;
                          ++stepsTaken[(size_t) r];
                          return done;
                      });
    }
};
} // namespace

TEST (SwellSchedule, EarliestStartFirstTiesInTheOrderAdded)
{
    SwellSchedule s;
    s.add (0, 9000, 10);
    s.add (1, 3000, 10);
    s.add (2, 9000, 10);
    s.add (3, 100, 10);
    s.add (4, 3000, 10);

    const int expected[] = { 3, 1, 4, 0, 2 };
    ASSERT_EQ (s.size(), 5);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (s.render (k), expected[k]) << k;
}

TEST (SwellSchedule, BudgetIsTheEvenShareUpToEachRenderPlusTheFloor)
{
    struct Case { const char* what; std::vector<std::pair<int, int>> renders; int block, pace; double budget; };
    // span = delay + 1 - 2 * pace: the samples left once the render is two blocks early.
    const Case cases[] = {
        { "nothing pending: the floor alone", {}, 512, 512, 2048.0 },
        { "one render", { { 10751, 92160 } }, 512, 512, (92160.0 / 9728.0 + 2048.0 / 512.0) * 512.0 },
        { "the later render's share counts what is due before it",
          { { 10751, 9728 }, { 20479, 90000 } }, 512, 512, ((9728.0 + 90000.0) / 19456.0 + 4.0) * 512.0 },
        { "the steeper of the two wins", { { 10751, 97280 }, { 20479, 100 } }, 512, 512, (10.0 + 4.0) * 512.0 },
        { "a stretch of a host block is paced as the whole block",
          { { 10751, 92160 } }, 64, 512, (92160.0 / 9728.0 + 2048.0 / 512.0) * 64.0 },
        { "an empty block counts as one sample", {}, 0, 0, 2048.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SwellSchedule s;
        int index = 0;
        for (const auto& [delay, work] : c.renders)
            s.add (index++, delay, work);
        s.plan (c.block, c.pace);
        EXPECT_DOUBLE_EQ (s.getBudget(), c.budget);
        for (int k = 0; k < s.size(); ++k)
            EXPECT_FALSE (s.mustFinish (k));
    }
}

TEST (SwellSchedule, ARenderDueWithinThreeBlocksIsFinishedInFullWithThoseBeforeIt)
{
    // Block and pace 512: a render must finish when delay + 1 - 1024 < 512.
    SwellSchedule s;
    s.add (0, 100000, 50000);
    s.add (1, 1534, 40000);   // the last that must finish
    s.add (2, 1000, 30000);
    s.add (3, 1535, 20000);
    s.plan (512, 512);

    EXPECT_TRUE (s.mustFinish (0));    // render 2
    EXPECT_TRUE (s.mustFinish (1));    // render 1
    EXPECT_FALSE (s.mustFinish (2));   // render 3
    EXPECT_FALSE (s.mustFinish (3));   // render 0
    // Renders that must finish are left out of the even share.
    EXPECT_DOUBLE_EQ (s.getBudget(), ((30000.0 + 40000.0 + 20000.0) / 512.0 + 4.0) * 512.0);

    FakeRenders renders ({ 50000, 40000, 30000, 20000 });
    EXPECT_FALSE (renders.run (s));
    EXPECT_EQ (renders.left[2], 0);
    EXPECT_EQ (renders.left[1], 0);
    EXPECT_EQ (renders.left[3], 0) << "the budget covers the next render too";
    EXPECT_GT (renders.left[0], 0);
    EXPECT_LE (s.getBudget(), 0.0);
}

TEST (SwellSchedule, SpendsTheBudgetEarliestFirstAndStopsWhenItRunsOut)
{
    struct Case { int perStep; std::vector<int> work; std::vector<int> steps; bool allReady; };
    // Nothing due soon and far starts: the budget is the floor, 2048 plus a sliver.
    const Case cases[] = {
        { 512, { 100000, 100000 }, { 5, 0 }, false },   // steps until the budget is spent, one past it
        { 1000, { 1500, 100000 }, { 2, 1 }, false },    // the next render takes what the first left
        { 512, { 0, 1024 }, { 0, 2 }, true },           // a ready render takes nothing
    };

    for (const auto& c : cases)
    {
        SwellSchedule s;
        s.add (0, 1 << 20, c.work[0]);
        s.add (1, 1 << 21, c.work[1]);
        s.plan (512, 512);

        FakeRenders renders (c.work, c.perStep);
        EXPECT_EQ (renders.run (s), c.allReady);
        EXPECT_EQ (renders.stepsTaken[0], c.steps[0]);
        EXPECT_EQ (renders.stepsTaken[1], c.steps[1]);

        if (c.allReady)
        {
            EXPECT_GT (s.getBudget(), 0.0) << "what is left goes on to the shaping";
            const double before = s.getBudget();
            s.spend (100);
            EXPECT_DOUBLE_EQ (s.getBudget(), before - 100.0);
        }
    }
}

// The stretches of one host block share its budget: what the first overspends is missing from
// the next, so the block makes no more steps than it would whole; the next block starts afresh.
TEST (SwellSchedule, StretchesOfAHostBlockShareItsBudget)
{
    SwellSchedule s;
    FakeRenders renders ({ 1 << 20 }, 3000);
    const auto stretch = [&] (int length)
    {
        s.clear();
        s.add (0, 1 << 22, renders.left[0]);
        s.plan (length, 512);
        const double budget = s.getBudget();
        renders.run (s);
        return budget;
    };

    const double whole = (double) (1 << 20) / ((1 << 22) + 1 - 1024) + 2048.0 / 512.0;

    // A block of 512 in stretches of 100 and 412: the first takes one step of 3000 against its
    // 100 samples' share, which the rest of the block then lacks.
    const double first = stretch (100);
    EXPECT_NEAR (first, whole * 100.0, 1.0);
    EXPECT_EQ (renders.stepsTaken[0], 1);
    const double second = stretch (412);
    EXPECT_NEAR (second, whole * 412.0 - (3000.0 - first), 1.0);
    EXPECT_LE (second, 0.0);
    EXPECT_EQ (renders.stepsTaken[0], 1) << "no step beyond the block's share";

    // The next block has its own budget, whatever the last one overspent.
    EXPECT_NEAR (stretch (512), whole * 512.0, 1.0);
    EXPECT_EQ (renders.stepsTaken[0], 2);

    // Without a host block to pace by, every call is a block of its own.
    s.clear();
    s.add (0, 1 << 22, renders.left[0]);
    s.plan (64, 0);
    renders.run (s);
    s.clear();
    s.add (0, 1 << 22, renders.left[0]);
    s.plan (64, 0);
    EXPECT_GT (s.getBudget(), 0.0);

    // Nor does a stretch inherit after forgetSpending (a reset mid-block).
    stretch (100);
    s.forgetSpending();
    EXPECT_GT (stretch (100), 0.0);
}
