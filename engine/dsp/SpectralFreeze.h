#pragma once

#include "RealFft.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

// Freezes the magnitude spectrum of a short capture, stacks copies of it shifted by the
// harmony intervals, and resynthesises a sustained tone of any length from it with fresh
// random phases every hop; the result has the capture's loudness and is faded at both ends.
class SpectralFreeze
{
public:
    // The analysis size at 44.1 and 48 kHz; it scales with the rate (RateScale), so that the
    // bins stay as wide in Hz and the analysis as long in time.
    static constexpr int baseFftOrder = 11;   // 2048
    static constexpr int numPhases = 4096;
    static constexpr int maxChannels = 2;
    static constexpr int maxIntervals = 8;

    using Complex = RealFft::Complex;
    using ChannelBuffers = std::array<std::vector<float>, maxChannels>;

    SpectralFreeze();

    // Host thread, processing stopped: chooses the sizes for the rate, allocates and plans.
    void prepare (double rate, int channels);

    // The capture is captures[ch][0 .. n). Its oldest (up to) getFftSize() samples,
    // Hann-windowed, give the magnitudes (getCapturedSpectrum).
    void captureSpectrum (const ChannelBuffers& captures, int n) noexcept;

    // Writes workBuffers[ch][0..len) for every prepared channel; allocates nothing. Loudness
    // and spectrum are those of captures[ch][0 .. n).
    void render (const ChannelBuffers& captures, int n,
                 const float* intervals, int intervalCount,
                 juce::Random& random, int len,
                 ChannelBuffers& workBuffers) noexcept;

    // The same render in resumable steps: begin takes the capture and the chord, each step
    // does one bounded piece of the work - the analysis of one channel (a transform), the
    // chord's copy of one interval on one channel's spectrum, or one frame of one channel -
    // and once the job is done, applyLevel scales any stretch of the output to the capture's
    // loudness and fades its ends, so a caller can level each stretch just before it uses
    // it. Any number of jobs may be under way at once; each keeps its own spectra and phase
    // generator. The capture must stay in place until the analysis is done.
    //
    // In play order the frames go hop by hop, every channel at each hop, each channel drawing
    // the phases it draws channel by channel; the level is then the one the frozen spectrum
    // gives on average, known once the analysis is done, so that a caller can play the start
    // of the tone while its later frames are still to be made (getFinalSamples).
    struct Job
    {
        enum Stage { analysis, shifting, frames, done };

        Stage stage = done;
        bool playOrder = false;
        int len = 0;
        int channel = 0;
        int hop = 0;
        const ChannelBuffers* captures = nullptr;
        int captureLength = 0;
        int intervalCount = 1;
        int interval = 0;
        float ratio[maxIntervals] {};
        double sumSquares = 0.0;
        float rmsIn = 0.0f;
        float gain[maxChannels] {};
        double partial[4] {};
        juce::Random random;
        juce::Random channelRandom[maxChannels];
        std::array<std::vector<float>, maxChannels> captured;
        std::array<std::vector<float>, maxChannels> shifted;

        // What the steps have done since begin: transforms (analyses and frames) and
        // intervals copied onto a channel's chord spectrum.
        int transforms = 0;
        int shiftedCopies = 0;
    };

    // Host thread, after prepare: sizes a job for this freeze.
    void prepareJob (Job& job) const;

    void begin (Job& job, const ChannelBuffers& captures, int n,
                const float* intervals, int intervalCount,
                juce::int64 randomSeed, int len, const ChannelBuffers& workBuffers,
                bool playOrder = false) noexcept;

    // One step; returns the samples of one channel a frame covered (a hop), 0 for a step of
    // the analysis.
    int step (Job& job, ChannelBuffers& workBuffers) noexcept;

    // Samples from..to of every channel, once the job is done.
    void applyLevel (const Job& job, ChannelBuffers& workBuffers, int from, int to) const noexcept;

    // Samples of one channel still to be made into frames, and the steps of the analysis left:
    // transforms, and intervals to copy.
    int framesLeft (const Job& job) const noexcept;
    int analysesLeft (const Job& job) const noexcept;
    int copiesLeft (const Job& job) const noexcept;

    // Samples 0 .. this of every channel have all their frames (the whole length once done).
    int getFinalSamples (const Job& job) const noexcept;

    // The generator's state after `draws` draws from `seed`, without making them.
    static juce::int64 seedAfterDraws (juce::int64 seed, juce::uint64 draws) noexcept;

    // The chord for a harmony choice: fixed sets, or the held notes above the lowest one
    // ("Played (MIDI)"), at most eight; anything else is unison. Returns the count (1..8).
    static int updateHarmony (float harmony, const std::array<bool, 128>& heldNotes,
                              float (&intervals)[maxIntervals]) noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int getFftSize() const noexcept     { return fftSize; }
    int getHopSize() const noexcept     { return hopSize; }
    int getNumBins() const noexcept     { return numBins; }
    const float* getCapturedSpectrum (int ch) const noexcept { return ownJob.captured[(size_t) ch].data(); }
    const float* getShiftedSpectrum (int ch) const noexcept  { return ownJob.shifted[(size_t) ch].data(); }

    // The same draws, and the same state left in random, as count calls of
    // random.nextInt (numPhases), in less time.
    static void drawPhases (juce::Random& random, int* indices, int count) noexcept;

private:
    // The level that makes the tone as loud as the capture on average over its phases.
    void setExpectedLevel (Job& job) const noexcept;
    void makeFrame (Job& job, int channel, float* work) noexcept;
    void analyseChannel (Job& job) noexcept;
    void copyInterval (Job& job) noexcept;

    RealFft fft;
    int fftSize = 0;     // none before prepare
    int hopSize = 0;     // half the analysis size
    int numBins = 0;
    std::vector<int> phaseIndices;
    std::vector<float> sourceBins;   // where each bin of an interval's copy reads the capture
    std::vector<float> window;
    std::vector<double> windowEnergy;   // windowEnergy[m]: the sum of the first m squares
    std::array<Complex, numPhases> phasors {};
    Job ownJob;                       // render's
    double sampleRate = 48000.0;
    int numChannels = 2;

    JUCE_DECLARE_NON_COPYABLE (SpectralFreeze)
};
