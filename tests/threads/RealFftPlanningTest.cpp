#include "engine/dsp/RealFft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <thread>
#include <vector>

// Instances on several threads plan and release at once, as a host loading several
// instances does; each still computes its own transform.
TEST (RealFft, PlansOnManyThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> failures (8, 0);

    for (size_t t = 0; t < failures.size(); ++t)
    {
        threads.emplace_back ([&failures, t]
        {
            for (int round = 0; round < 20; ++round)
            {
                RealFft fft;
                fft.prepare (8 + (int) ((t + (size_t) round) % 4));
                std::fill (fft.getSignal(), fft.getSignal() + fft.getSize(), 0.0f);
                fft.getSignal()[0] = 1.0f;
                fft.forward();

                for (int k = 0; k < fft.getNumBins(); ++k)
                    if (std::abs (fft.getSpectrum()[k] - std::complex<float> (1.0f, 0.0f)) > 1.0e-6f)
                        ++failures[t];
            }
        });
    }

    for (auto& thread : threads)
        thread.join();

    for (size_t t = 0; t < failures.size(); ++t)
        EXPECT_EQ (failures[t], 0) << "thread " << t;
}
