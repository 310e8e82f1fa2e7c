/*
 * Keeps pending renders sorted by start delay and sets each stretch's budget. The budget is the
 * steepest rate of work up to each render's ready point, plus a floor, minus what earlier
 * stretches of the same host block overspent.
 */
#include "SwellSchedule.h"

#include <algorithm>

void SwellSchedule::add (int render, int startDelay, int workBeforeStart) noexcept
{
    if (count >= maxRenders)
        return;

    int k = count++;
    for (; k > 0 && delay[k - 1] > startDelay; --k)
    {
        order[k] = order[k - 1];
        delay[k] = delay[k - 1];
        workLeft[k] = workLeft[k - 1];
    }

    order[k] = render;
    delay[k] = startDelay;
    workLeft[k] = workBeforeStart;
}

void SwellSchedule::plan (int blockLength, int pacingLength) noexcept
{
    const int length = std::max (1, blockLength);
    const int pace = std::max (length, pacingLength);
    const double overspent = blockLeft > 0 ? std::max (0.0, -budget) : 0.0;
    // blockLeft counts down through a host block. For example, with pace 512, stretches of 200 and
    // 312 leave 312 and then 0, which starts a new block.
    blockLeft = (blockLeft > 0 ? blockLeft : pace) - length;
    double perSample = 0.0;
    double pending = 0.0;
    lastMustFinish = -1;

    for (int k = 0; k < count; ++k)
    {
        pending += workLeft[k];
        // Example: with pace 512, delay 2000 gives a span of 977 and sets a rate, while delay 1000
        // gives -23 and must finish now.
        const double span = (double) delay[k] + 1.0 - 2.0 * pace;

        if (span < (double) pace)
            lastMustFinish = k;
        else
            perSample = std::max (perSample, pending / span);
    }

    budget = (perSample + floorUnits / pace) * length - overspent;
}
