#include "ProcessingWatch.h"

ProcessingWatch::ProcessingWatch (const std::atomic<juce::uint32>& blockCounter, int pollIntervalMs)
    : counter (blockCounter), pollInterval ((juce::uint32) pollIntervalMs)
{
}

bool ProcessingWatch::blocksArriving()
{
    const auto now = clock();
    const auto count = counter.load();

    if (! polled || count != lastCount)
    {
        polled = true;
        lastCount = count;
        lastMoveSeenMs = now;
    }

    // The last block came at most one poll before the poll that saw the counter move, and the
    // next poll may come one more poll later: two polls short of quietAfterMs after the
    // sighting, the block itself is less than quietAfterMs ago.
    return now - lastMoveSeenMs < quietAfterMs - 2 * pollInterval;
}
