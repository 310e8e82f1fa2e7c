#pragma once

#include <cstdint>

// The rules shared by Volume Shape's envelope slots and Reverse Swell's voices. An event is
// free (inactive, startDelay at its free marker), pending (inactive, counting startDelay
// down to its start) or running (active, position advancing towards length).
namespace EventPool
{
// The lowest-index free event; otherwise the one with the most time left (running: length
// minus position; pending: its delay), the lowest index on ties.
template <typename Events>
int choose (const Events& events) noexcept
{
    const int count = (int) events.size();

    for (int i = 0; i < count; ++i)
        if (events[(size_t) i].isFree())
            return i;

    int best = 0;
    int64_t bestRemaining = -1;

    for (int i = 0; i < count; ++i)
    {
        const auto& e = events[(size_t) i];
        const int64_t remaining = e.active ? (int64_t) e.length - e.position : (int64_t) e.startDelay;

        if (remaining > bestRemaining)
        {
            bestRemaining = remaining;
            best = i;
        }
    }

    return best;
}

// Moves a pending event through a block of n samples. Returns the sample at which the event
// plays in this block, or -1 when it is free or still waiting beyond the block.
template <typename Event>
int startInBlock (Event& e, int n) noexcept
{
    if (e.isFree())
        return -1;

    if (! e.active)
    {
        if (e.startDelay >= n)
        {
            e.startDelay -= n;
            return -1;
        }

        e.active = true;
    }

    const int offset = e.startDelay > 0 ? e.startDelay : 0;
    e.startDelay = 0;
    return offset;
}
} // namespace EventPool
