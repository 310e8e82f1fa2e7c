/*
 * Each timer tick flushes the window's pending repaints itself, unless the vertical-blank callback
 * has set the flag since the previous tick.
 */
#include "RepaintPump.h"

RepaintPump::RepaintPump (juce::Component& windowToPump)
    : window (windowToPump),
      vblank (&windowToPump, [this] { vblankSinceLastTick = true; })
{
    startTimer (intervalMs);
}

RepaintPump::~RepaintPump()
{
    stopTimer();
}

void RepaintPump::timerCallback()
{
    // Reading and clearing the flag in one step re-arms the check for the next tick.
    if (std::exchange (vblankSinceLastTick, false))
        return;

    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}
