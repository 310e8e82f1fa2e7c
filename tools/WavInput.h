#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <variant>

// A WAV file's samples as its header describes them. JUCE 7.0.5's reader takes the bits per
// sample of a plain PCM header for the container's size (20-bit samples in 3-byte containers
// read as garbage), reads 65535 channels as -1 and refuses the sizes a streaming writer
// leaves; this reader follows the block alignment instead and reads every integer and float
// layout a header can describe, or says why it cannot.
//
// Integer samples read as JUCE reads them: a sample of n container bytes divided by
// 2^(8n - 1), 8-bit ones offset by 128; the valid bits are the container's upper ones.
class WavInput
{
public:
    struct Format
    {
        int channels = 0;                // as the header gives it, 1..65535
        double sampleRate = 0.0;
        int containerBytes = 0;          // per sample: 1..4 integer, 4 or 8 float
        int validBits = 0;
        bool floatingPoint = false;
        juce::int64 frames = 0;          // in the file: the header's count, or what a file cut short holds
        juce::int64 framesInHeader = 0;  // -1 when the header leaves the length open (streaming)
    };

    // The file's format, or why it cannot be read as one.
    static std::variant<std::unique_ptr<WavInput>, juce::String> open (const juce::File& file);

    const Format& format() const noexcept { return layout; }

    // Frames [start, start + count) into the buffer's first count samples, one channel of
    // the buffer per channel of the file. False when the file cannot be read there.
    bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int count);

private:
    WavInput (std::unique_ptr<juce::FileInputStream>, Format, juce::int64 dataStart);

    std::unique_ptr<juce::FileInputStream> in;
    Format layout;
    juce::int64 dataStart = 0;
    juce::HeapBlock<char> bytes;
    size_t bytesSize = 0;
};
