#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// Whether the host still runs the processor, from its block counter. A host that stops
// calling process() leaves the display levels where they were; a view that believed them
// would show frozen bars and keep redrawing them. Told early enough that a view which comes
// to rest at the first poll that reads false rests within quietAfterMs of the last block.
class ProcessingWatch
{
public:
    static constexpr juce::uint32 quietAfterMs = 300;

    // Asked every pollIntervalMs.
    ProcessingWatch (const std::atomic<juce::uint32>& blockCounter, int pollIntervalMs);

    // Message thread, at each poll. Counts as running from the first poll on, and false from
    // the last poll that still comes within quietAfterMs of the last block.
    bool blocksArriving();

    // Milliseconds on a steady count; tests set their own before the first poll.
    std::function<juce::uint32()> clock { &juce::Time::getMillisecondCounter };

private:
    const std::atomic<juce::uint32>& counter;
    const juce::uint32 pollInterval;
    bool polled = false;
    juce::uint32 lastCount = 0;
    juce::uint32 lastMoveSeenMs = 0;
};
