#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// The message loop's single step (juce_events). JUCE 7 offers runDispatchLoopUntil only with
// modal loops enabled, which the shared JUCE library leaves off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// How long a wait for something that must happen gives it: far more than a busy machine
// needs (a panel under Wine with every core busy took 0.4 s), so that only a hang runs into it.
constexpr int hangAfterMs = 60000;

// Runs the message loop until the condition holds; false if it still fails after the timeout.
inline bool runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs = hangAfterMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}
