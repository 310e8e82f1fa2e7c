#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The look-ahead delay of the dry signal, done in place on the host's block. Its history
// ring always holds the most recent raw input, which is also what swells are captured from.
class LatencyDelayLine
{
public:
    static constexpr int extraHistory = 8192;

    // Allocates only when the channel count or length changes; the history starts silent.
    void prepare (int numChannels, int maxLatency);

    void reset();

    void process (juce::AudioBuffer<float>& block);

    // age 1 is the newest sample; a missing channel, or an unprepared line, reads 0.
    float readHistory (int channel, int age) const noexcept;

    // count samples oldest first, from age `age` on towards the newest: readHistory (channel,
    // age - i) into dest[i], without its per-sample index arithmetic.
    void readHistory (int channel, int age, int count, float* dest) const noexcept;

    int getHistoryLength() const noexcept { return buffer.getNumSamples(); }
    int getNumChannels() const noexcept   { return buffer.getNumChannels(); }
    int getWritePosition() const noexcept { return writePosition; }

    // Samples taken in since preparation: a clock of the input stream that no block edge
    // moves, so a position in the stream can be kept across blocks (and bypassed ones).
    juce::int64 getSamplesWritten() const noexcept { return samplesWritten; }

    std::atomic<int> currentLatency { 0 };

private:
    juce::AudioBuffer<float> buffer;
    int writePosition = 0;
    juce::int64 samplesWritten = 0;
};
