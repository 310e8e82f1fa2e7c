/*
 * Post and fetch trade entry indices through the single atomic middle, whose fresh flag marks a
 * table not yet fetched.
 */
#include "CurveTableMailbox.h"

#include <algorithm>

void CurveTableMailbox::post (const float* table, int choice)
{
    const std::lock_guard<std::mutex> lock (posterMutex);

    auto& entry = entries[(size_t) back];
    std::copy (table, table + tableSize, entry.table.begin());
    entry.choice = choice;

    // The filled entry becomes the middle one, flagged fresh, and the poster takes the old middle,
    // which the audio thread has let go.
    back = middle.exchange (back | freshFlag, std::memory_order_acq_rel) & indexMask;
}

bool CurveTableMailbox::fetch (Table& table, int& choice) noexcept
{
    if ((middle.load (std::memory_order_acquire) & freshFlag) == 0)
        return false;

    // Swapping the unflagged front in clears the flag, so one post is fetched once.
    front = middle.exchange (front, std::memory_order_acq_rel) & indexMask;

    const auto& entry = entries[(size_t) front];
    table = entry.table;
    choice = entry.choice;
    return true;
}
