#include "engine/dsp/CurveTableMailbox.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Every posted table is filled with one value that also names its choice, so a torn table
// (entries from two posts) or a table paired with the wrong choice shows at once.
TEST (CurveTableMailbox, ReaderAlwaysGetsOneWholeTableWithItsChoice)
{
    CurveTableMailbox mailbox;
    std::atomic<bool> stop { false };
    constexpr int posters = 3;
    constexpr int postsEach = 3000;

    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p)
    {
        threads.emplace_back ([&mailbox, p]
        {
            CurveTableMailbox::Table table;
            for (int i = 1; i <= postsEach; ++i)
            {
                const int choice = p * 100000 + i;
                table.fill ((float) choice);
                mailbox.post (table.data(), choice);
            }
        });
    }

    int fetched = 0;
    std::thread reader ([&]
    {
        CurveTableMailbox::Table table;
        int choice = -1;
        std::vector<int> lastSeen (posters, 0);

        // One more look after the posters are done, so the last post is always fetched.
        for (bool done = false; ! done;)
        {
            done = stop.load();

            if (! mailbox.fetch (table, choice))
                continue;

            ++fetched;
            for (float v : table)
                ASSERT_EQ (v, (float) choice);

            // Each poster's tables arrive in the order it posted them.
            const int poster = choice / 100000;
            const int serial = choice % 100000;
            ASSERT_GT (serial, lastSeen[(size_t) poster]);
            lastSeen[(size_t) poster] = serial;
        }
    });

    for (auto& t : threads)
        t.join();
    stop = true;
    reader.join();

    EXPECT_GT (fetched, 0);
}

TEST (CurveTableMailbox, LatestPostWinsAndIsFetchedOnce)
{
    CurveTableMailbox mailbox;
    CurveTableMailbox::Table table;
    int choice = -1;

    EXPECT_FALSE (mailbox.fetch (table, choice));

    table.fill (0.25f);
    mailbox.post (table.data(), 3);
    table.fill (0.75f);
    mailbox.post (table.data(), 4);

    ASSERT_TRUE (mailbox.fetch (table, choice));
    EXPECT_EQ (choice, 4);
    EXPECT_EQ (table[0], 0.75f);
    EXPECT_EQ (table[1023], 0.75f);
    EXPECT_FALSE (mailbox.fetch (table, choice));
}
