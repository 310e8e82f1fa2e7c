#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The input stream at a rate divided by a whole factor, low-passed just below the new half
// rate, kept in a ring that captures read from. Output m stands for input sample m * factor
// on the stream's own clock, so what it holds never depends on the host's block edges.
class StreamDecimator
{
public:
    static constexpr int maxChannels = 2;

    // Host thread: designs the filter and sizes the ring (outputs per channel). A factor
    // below 2 leaves the decimator off: it takes nothing and holds nothing.
    void prepare (int channels, int factor, int ringLength);
    void reset() noexcept;

    // The raw input, every sample of the stream in order. A channel the block lacks reads 0.
    void push (const juce::AudioBuffer<float>& block) noexcept;

    bool isActive() const noexcept             { return factor > 1; }
    int getFactor() const noexcept             { return factor; }
    int getRingLength() const noexcept         { return ringLength; }

    // Inputs after m * factor that output m needs: how much later than its own input sample
    // an output is ready.
    int getLookAhead() const noexcept          { return (int) taps.size() / 2; }

    // Outputs below this are ready.
    juce::int64 getOutputsWritten() const noexcept { return outputsWritten; }

    // count outputs from `first` into dest; false (dest untouched) when any of them is not
    // ready yet or has left the ring.
    bool read (int channel, juce::int64 first, int count, float* dest) const noexcept;

    const std::vector<float>& getTaps() const noexcept { return taps; }

private:
    int factor = 1;
    int channels = 0;
    int ringLength = 0;
    std::vector<float> taps;                      // odd count, symmetric, unity gain at DC
    std::vector<float> input[maxChannels];       // the newest taps.size() inputs, twice over
    std::vector<float> output[maxChannels];
    int inputPos = 0;
    juce::int64 inputsTaken = 0;
    juce::int64 outputsWritten = 0;
};
