#pragma once

// Decides how much of the pending swell renders one block does, from plain numbers: each
// render's delay until its first played sample and the work it has left before then (in any
// fixed units). Earliest start first; the block's budget keeps every render on course to be
// ready two blocks before its start: the pending work up to each render, spread evenly over
// the samples until then, plus a floor. A render that starts sooner is made ready in this
// block whatever it costs, and so is every render due before it. A host block processed in
// stretches shares one budget: what a stretch spends beyond its part is taken from the next
// stretches of that block, so that a block split (at a detector analysis, say) does no more
// steps than the whole block would.
class SwellSchedule
{
public:
    static constexpr int maxRenders = 8;

    // A little more than the even share per block, so that a render never trails off in
    // tiny pieces.
    static constexpr double floorUnits = 2048.0;

    // Renders are added by index; equal delays keep the order they were added in.
    void add (int render, int startDelay, int workBeforeStart) noexcept;

    // Forgets the renders before the next stretch's are added (and what the last stretch
    // overspent, with forgetSpending).
    void clear() noexcept                       { count = 0; }
    void forgetSpending() noexcept              { blockLeft = 0; budget = 0.0; }

    // The budget for a block of blockLength samples. When the host's block is processed in
    // stretches, pacingLength is the host's block length, so that the work is paced as for
    // the whole block, and the stretches come in order, taking what the earlier ones of the
    // block spent beyond their budget from theirs.
    void plan (int blockLength, int pacingLength) noexcept;

    // Steps the renders in order until each is ready, while the budget lasts; those that
    // must finish are finished regardless. ready (render) and step (render), which returns
    // the work it did, are the caller's. False when the budget ran out first.
    template <typename Ready, typename Step>
    bool run (Ready&& ready, Step&& step) noexcept
    {
        for (int k = 0; k < count; ++k)
        {
            const int r = order[k];

            while (! ready (r) && (mustFinish (k) || budget > 0.0))
                budget -= step (r);

            if (budget <= 0.0 && k >= lastMustFinish)
                return false;
        }

        return true;
    }

    // Work done outside run that the block's budget pays for too (more shaping, or the
    // detector's analyses in the block).
    void spend (double done) noexcept           { budget -= done; }

    int size() const noexcept                   { return count; }
    int render (int k) const noexcept           { return order[k]; }
    bool mustFinish (int k) const noexcept      { return k <= lastMustFinish; }
    double getBudget() const noexcept           { return budget; }

private:
    int order[maxRenders] {};
    int delay[maxRenders] {};
    int workLeft[maxRenders] {};
    int count = 0;
    int lastMustFinish = -1;
    double budget = 0.0;
    int blockLeft = 0;      // samples of the host block after this stretch
};
