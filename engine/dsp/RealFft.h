#pragma once

#include <complex>

// A real FFT of one power-of-two size on FFTW, out of place between two aligned buffers of its
// own, so that FFTW may use its SIMD kernels and never allocates while it runs. Plans are made
// and destroyed under one process-wide lock, since FFTW's planner is not thread-safe and several
// instances share one process; FFTW's own planner memory is handed back when the last plan in
// the process is gone.
class RealFft
{
public:
    using Complex = std::complex<float>;

    RealFft() = default;
    ~RealFft();

    // Host thread: allocates and plans (estimated, so it stays quick).
    void prepare (int order);

    int getSize() const noexcept     { return size; }
    int getNumBins() const noexcept  { return size / 2 + 1; }

    // size samples of signal, and size / 2 + 1 bins of spectrum.
    float* getSignal() noexcept      { return signal; }
    Complex* getSpectrum() noexcept  { return spectrum; }

    // Signal to spectrum; the signal is kept.
    void forward() noexcept;

    // Spectrum to signal, unscaled (size times the inverse); the spectrum is overwritten. The
    // imaginary parts of the first and last bins are ignored.
    void inverse() noexcept;

private:
    void release() noexcept;

    int size = 0;
    float* signal = nullptr;
    Complex* spectrum = nullptr;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;
};
