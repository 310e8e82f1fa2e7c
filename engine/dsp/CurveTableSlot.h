#pragma once

#include "CurveTableMailbox.h"

// Decides, once per block, which curve table a module plays: a table installed from the
// message thread or the table of the chosen template. An install carries a tag: the template
// choice it was made for, or with generations the template count it belongs to. It plays when
// its tag is current, waits while its generation is still ahead, and is dropped otherwise.
class CurveTableSlot
{
public:
    using Table = CurveTableMailbox::Table;

    // Any non-audio thread. The table and its tag take effect at the next update, whole.
    void install (const float* table1024, int tag) { mailbox.post (table1024, tag); }

    // Before processing and between blocks. Once given, the tag is this count rather than
    // the choice, so an install stays in force until the count moves past it.
    void setTemplateGeneration (int generation) noexcept;

    // Audio thread, once per block. Puts a due install into `table`; returns true when the
    // template `choice` has to be loaded into it instead.
    bool update (int choice, Table& table) noexcept;

    // The tag of the table in force.
    int getLoadedTag() const noexcept { return loadedTag; }

private:
    CurveTableMailbox mailbox;
    int loadedTag = 0;
    int templateGeneration = 0;
    bool followsGeneration = false;

    // The newest install, kept until the block whose tag it carries.
    Table installedTable {};
    int installedTag = 0;
    bool installPending = false;
};
