#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// Whether the host still runs the processor: its block counter moved within the last
// quietAfterMs. A host that stops calling process() leaves the display levels where they
// were; a view that believed them would show frozen bars and keep redrawing them.
class ProcessingWatch
{
public:
    static constexpr juce::uint32 quietAfterMs = 300;

    // Counts as running until quietAfterMs have passed without a block.
    explicit ProcessingWatch (const std::atomic<juce::uint32>& blockCounter);

    // Message thread, at each poll.
    bool blocksArriving();

private:
    const std::atomic<juce::uint32>& counter;
    juce::uint32 lastCount;
    juce::uint32 lastMoveMs;
};
