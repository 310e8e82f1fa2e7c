#include "ProcessingWatch.h"

ProcessingWatch::ProcessingWatch (const std::atomic<juce::uint32>& blockCounter)
    : counter (blockCounter),
      lastCount (blockCounter.load()),
      lastMoveMs (juce::Time::getMillisecondCounter())
{
}

bool ProcessingWatch::blocksArriving()
{
    const auto now = juce::Time::getMillisecondCounter();
    const auto count = counter.load();

    if (count != lastCount)
    {
        lastCount = count;
        lastMoveMs = now;
    }

    return now - lastMoveMs < quietAfterMs;
}
