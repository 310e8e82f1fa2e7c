#include "CurveTableSlot.h"

void CurveTableSlot::setTemplateGeneration (int generation) noexcept
{
    templateGeneration = generation;
    followsGeneration = true;
}

bool CurveTableSlot::update (int choice, Table& table) noexcept
{
    // With generations, an install can arrive before the block that first sees its
    // generation: it waits for it.
    int fetchedTag = 0;
    if (mailbox.fetch (installedTable, fetchedTag))
    {
        installedTag = fetchedTag;
        installPending = true;
    }

    const int tag = followsGeneration ? templateGeneration : choice;

    if (installPending)
    {
        if (installedTag == tag)
        {
            table = installedTable;
            loadedTag = tag;
            installPending = false;
            return false;
        }

        if (! (followsGeneration && installedTag > tag))
        {
            // Made for a choice that is no longer current: the template plays, afresh.
            installPending = false;
            loadedTag = tag;
            return true;
        }
    }

    if (tag == loadedTag)
        return false;

    loadedTag = tag;
    return true;
}
