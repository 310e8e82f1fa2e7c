#include "RealFft.h"

#include <fftw3.h>

#include <mutex>
#include <new>

namespace
{
    // Guards FFTW's planner and the count of live plans; only this file plans.
    std::mutex& plannerLock()
    {
        static std::mutex lock;
        return lock;
    }

    int livePlanSets = 0;

    fftwf_complex* asFftw (RealFft::Complex* c) noexcept { return reinterpret_cast<fftwf_complex*> (c); }
}

RealFft::~RealFft()
{
    release();
}

void RealFft::prepare (int order)
{
    const int newSize = 1 << order;

    if (newSize == size && forwardPlan != nullptr)
        return;

    release();

    std::lock_guard<std::mutex> guard (plannerLock());

    signal = fftwf_alloc_real ((size_t) newSize);
    spectrum = reinterpret_cast<Complex*> (fftwf_alloc_complex ((size_t) (newSize / 2 + 1)));

    if (signal == nullptr || spectrum == nullptr)
    {
        fftwf_free (signal);
        fftwf_free (spectrum);
        signal = nullptr;
        spectrum = nullptr;
        throw std::bad_alloc();
    }

    // Aligned buffers let FFTW pick SIMD kernels that work in place on them; its plans for
    // unaligned data buffer through memory they allocate on every run. ESTIMATE plans without
    // running transforms, so preparing stays quick.
    forwardPlan = fftwf_plan_dft_r2c_1d (newSize, signal, asFftw (spectrum), FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (newSize, asFftw (spectrum), signal, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    size = newSize;
    ++livePlanSets;

    for (int i = 0; i < newSize; ++i)
        signal[i] = 0.0f;
    for (int k = 0; k <= newSize / 2; ++k)
        spectrum[k] = {};
}

void RealFft::release() noexcept
{
    if (signal == nullptr)
        return;

    std::lock_guard<std::mutex> guard (plannerLock());

    if (forwardPlan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    if (inversePlan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));

    fftwf_free (signal);
    fftwf_free (spectrum);
    signal = nullptr;
    spectrum = nullptr;
    forwardPlan = nullptr;
    inversePlan = nullptr;
    size = 0;

    // The planner keeps its tables and wisdom in globals that would outlive an unloaded module.
    if (--livePlanSets == 0)
        fftwf_cleanup();
}

void RealFft::forward() noexcept
{
    if (forwardPlan != nullptr)
        fftwf_execute (static_cast<fftwf_plan> (forwardPlan));
}

void RealFft::inverse() noexcept
{
    if (inversePlan != nullptr)
        fftwf_execute (static_cast<fftwf_plan> (inversePlan));
}
