#pragma once

#include <vector>

// One damped feedback comb of the swell reverb.
struct SwellComb
{
    std::vector<float> buffer;
    int index = 0;
    float feedback = 0.84f;
    float damping = 0.2f;
    float filterStore = 0.0f;
};

// One allpass of the swell reverb; its gain is fixed at 0.5.
struct SwellAllpass
{
    std::vector<float> buffer;
    int index = 0;
};

// A small Schroeder-Moorer network per channel: four damped combs in parallel, then two
// allpasses in series, wet only. Cleared and fed backwards by the Reverse Swell for every
// swell, so its decay can be played in reverse as a rise into the hit.
class SwellReverb
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int numCombs = 4;
    static constexpr int numAllpasses = 2;

    SwellReverb() = default;

    // Allocates: host thread, processing stopped.
    void prepare (double rate, int channels);

    void clear() noexcept;
    void setRoomSize (float x) noexcept;
    void setDamping (float x) noexcept;

    // A channel outside the prepared rows gives 0 and changes nothing.
    float processSample (int ch, float x) noexcept;

    // Every prepared channel at once, in place: channels[ch][0..numSamples) in, the reverb's
    // output back. The same samples as processSample one at a time, bit for bit.
    void process (float* const* channels, int numSamples) noexcept;

    // The same, with silence as the input from inputSamples on: what the channels hold there
    // is never read, so a tail needs no clearing first.
    void process (float* const* channels, int numSamples, int inputSamples) noexcept;

    // Two channels run their eight combs in one AVX vector when the machine has it; off, the
    // SSE path runs (the same samples bit for bit).
    void allowAvx (bool allowed) noexcept { useAvx = allowed; }

    int getNumChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }
    const SwellComb& getComb (int row, int comb) const noexcept { return combs[row][comb]; }
    const SwellAllpass& getAllpass (int row, int allpass) const noexcept { return allpasses[row][allpass]; }

    // Delay length of an element at the given rate, from its 44.1 kHz tuning.
    static int preparedLength (int tuning, double rate) noexcept;

private:
    static constexpr int chunkSize = 256;

    template <int Channels>
    void processChunk (float* const* channels, int offset, int length, bool silent) noexcept;

    SwellComb combs[maxChannels][numCombs];
    SwellAllpass allpasses[maxChannels][numAllpasses];
    double sampleRate = 48000.0;
    int numChannels = 2;
    bool useAvx = true;
};
