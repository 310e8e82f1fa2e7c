#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <vector>

// A WAV file being written: 24-bit integer samples, or 32-bit float ones kept as they are.
//
// A 24-bit sample is written as the exact inverse of how JUCE's reader (and WavInput) reads
// one, x * 2^23 rounded and clipped at full scale, so that reading and writing back changes
// nothing: JUCE's own writer scales by 2^23 - 1 and moves a quarter of such samples by a step.
// NaN is written as 0 and an infinity as full scale.
class WavOutput
{
public:
    static constexpr int lowest24 = -(1 << 23), highest24 = (1 << 23) - 1;

    static int toInt24 (float x) noexcept
    {
        if (std::isnan (x))
            return 0;

        const double scaled = std::round ((double) x * (double) (1 << 23));
        return scaled <= lowest24 ? lowest24 : (scaled >= highest24 ? highest24 : (int) scaled);
    }

    // Null when the file cannot be created or JUCE refuses the format.
    static std::unique_ptr<WavOutput> create (const juce::File& file, double rate, int channels, bool floatSamples)
    {
        auto stream = file.createOutputStream();

        if (stream == nullptr || ! stream->openedOk())
            return nullptr;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) channels, floatSamples ? 32 : 24, {}, 0));

        if (writer == nullptr)
            return nullptr;

        stream.release();
        return std::unique_ptr<WavOutput> (new WavOutput (std::move (writer), channels, floatSamples));
    }

    bool write (const juce::AudioBuffer<float>& block, int numSamples)
    {
        if (floatSamples)
            return writer->writeFromAudioSampleBuffer (block, 0, numSamples);

        // JUCE's integer writers take 32-bit words and keep their upper bits.
        if ((int) words.size() < channels * numSamples)
            words.resize ((size_t) (channels * numSamples));

        std::vector<const int*> pointers ((size_t) channels + 1, nullptr);

        for (int c = 0; c < channels; ++c)
        {
            int* w = words.data() + c * numSamples;
            const float* x = block.getReadPointer (c);

            for (int i = 0; i < numSamples; ++i)
                w[i] = (int) ((unsigned int) toInt24 (x[i]) << 8);

            pointers[(size_t) c] = w;
        }

        return writer->write (pointers.data(), numSamples);
    }

    // Writes the header's final sizes and closes the file.
    bool finish()
    {
        const bool flushed = writer->flush();
        writer.reset();
        return flushed;
    }

private:
    WavOutput (std::unique_ptr<juce::AudioFormatWriter> w, int numChannels, bool isFloat)
        : writer (std::move (w)), channels (numChannels), floatSamples (isFloat)
    {
    }

    std::unique_ptr<juce::AudioFormatWriter> writer;
    const int channels;
    const bool floatSamples;
    std::vector<int> words;
};
