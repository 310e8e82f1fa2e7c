/*
 * Checks RealFft against a plain double-precision DFT for sizes 16, 1024 and 2048, bin by bin
 * after forward(), then checks that inverse() brings the signal back, scaled by the size.
 */
#include "engine/dsp/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
// The textbook DFT in double precision.
std::vector<std::complex<double>> dft (const std::vector<float>& x)
{
    const auto n = x.size();
    // A real signal of n samples has n/2 + 1 distinct bins: 16 samples give 9.
    std::vector<std::complex<double>> bins (n / 2 + 1);

    for (size_t k = 0; k < bins.size(); ++k)
        for (size_t i = 0; i < n; ++i)
            bins[k] += (double) x[i] * std::polar (1.0, -2.0 * M_PI * (double) (k * i % n) / (double) n);

    return bins;
}
} // namespace

TEST (RealFft, ForwardAndInverseMatchTheDft)
{
    for (int order : { 4, 10, 11 })
    {
        SCOPED_TRACE (order);
        RealFft fft;
        fft.prepare (order);
        ASSERT_EQ (fft.getSize(), 1 << order);
        ASSERT_EQ (fft.getNumBins(), (1 << order) / 2 + 1);

        std::vector<float> x ((size_t) fft.getSize());
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = (float) std::sin (0.37 * (double) i) + (i % 7 == 0 ? 0.5f : -0.1f);

        std::copy (x.begin(), x.end(), fft.getSignal());
        fft.forward();

        const auto expected = dft (x);
        // The bin tolerance is relative to the largest bin, so it scales with the spectrum's
        // level.
        double largest = 0.0;
        for (const auto& b : expected)
            largest = std::max (largest, std::abs (b));

        for (int k = 0; k < fft.getNumBins(); ++k)
            ASSERT_LT (std::abs (std::complex<double> (fft.getSpectrum()[k]) - expected[(size_t) k]), 1.0e-6 * largest) << "bin " << k;

        // Unscaled: the inverse of the forward gives size times the signal back.
        fft.inverse();
        // Order 4 returns each sample times 16.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR (fft.getSignal()[i] / (float) fft.getSize(), x[i], 1.0e-5f) << "sample " << i;
    }
}
