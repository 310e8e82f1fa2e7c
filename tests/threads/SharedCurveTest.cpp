#include "engine/CurvePoints.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Writers store lists whose every point carries the list's own tag and whose length
// follows from it; a reader that saw a half-replaced list would find mixed tags.
TEST (SharedCurve, ReadersNeverSeeAHalfReplacedList)
{
    SharedCurve curve;
    std::atomic<bool> stop { false };

    auto makeList = [] (int tag)
    {
        CurvePoints points;
        for (int i = 0; i < 3 + tag % 17; ++i)
            points.push_back ({ (float) tag, (float) i });
        return points;
    };

    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w)
        threads.emplace_back ([&, w] { for (int i = 0; i < 2000; ++i) curve.store (makeList (w * 10000 + i)); });

    for (int r = 0; r < 2; ++r)
    {
        threads.emplace_back ([&]
        {
            while (! stop.load())
            {
                const auto points = curve.load();
                if (points.empty())
                    continue;

                const int tag = (int) points.front().x;
                ASSERT_EQ ((int) points.size(), 3 + tag % 17);
                for (size_t i = 0; i < points.size(); ++i)
                {
                    ASSERT_EQ (points[i].x, (float) tag);
                    ASSERT_EQ (points[i].y, (float) i);
                }
            }
        });
    }

    for (int i = 0; i < 3; ++i)
        threads[(size_t) i].join();
    stop = true;
    for (size_t i = 3; i < threads.size(); ++i)
        threads[i].join();
}
