#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

// How a job's cost grows with its size, measured so that a slow or busy machine cannot fail
// it: one job ten times as large against ten jobs of the size, back to back. When the cost is
// linear the two spans are equally long, so whatever slows the machine slows both alike;
// linear code gives a ratio near 1, quadratic code near 10. The allocator serves large blocks
// otherwise than small ones (fresh pages from the system), which alone can make the larger
// job up to three times as dear per item here.
namespace growth
{
using Job = std::function<void()>;

struct Tenfold
{
    double tenSmallSeconds = 0.0;   // ten jobs of the size, the best round's
    double oneLargeSeconds = 0.0;   // one job ten times as large, the best round's

    double ratio() const { return oneLargeSeconds / std::max (tenSmallSeconds, 1.0e-9); }

    // For the test's output: the ratio and the two spans.
    std::string describe() const
    {
        std::ostringstream text;
        text << std::fixed << std::setprecision (2) << ratio() << " (ten jobs of the size " << tenSmallSeconds * 1000.0
             << " ms, one ten times as large " << oneLargeSeconds * 1000.0 << " ms)";
        return text.str();
    }

    friend std::ostream& operator<< (std::ostream& os, const Tenfold& t) { return os << t.describe(); }
};

inline double secondsFor (const Job& job)
{
    const auto start = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// jobOfSize builds a job (its set-up is not timed) that works on the given size. The two
// spans are taken in turn, the best of the rounds each, so one preemption cannot decide it;
// a span shorter than a scheduler's time slice could slip through unpreempted where the other
// does not, so each repeats its jobs until it lasts a while.
inline Tenfold tenfold (const std::function<Job (int size)>& jobOfSize, int size, int rounds = 5)
{
    const auto small = jobOfSize (size);
    const auto large = jobOfSize (10 * size);
    const int repeats = (int) std::ceil (0.05 / std::max (secondsFor (large), 1.0e-4));
    Tenfold best { std::numeric_limits<double>::max(), std::numeric_limits<double>::max() };

    for (int r = 0; r < rounds; ++r)
    {
        best.tenSmallSeconds = std::min (best.tenSmallSeconds, secondsFor ([&]
        {
            for (int i = 0; i < 10 * repeats; ++i)
                small();
        }) / repeats);

        best.oneLargeSeconds = std::min (best.oneLargeSeconds, secondsFor ([&]
        {
            for (int i = 0; i < repeats; ++i)
                large();
        }) / repeats);
    }

    return best;
}
} // namespace growth
