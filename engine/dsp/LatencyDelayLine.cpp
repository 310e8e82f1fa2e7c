#include "LatencyDelayLine.h"

#include <algorithm>

void LatencyDelayLine::prepare (int numChannels, int maxLatency)
{
    currentLatency.store (maxLatency);

    const int length = maxLatency + extraHistory;

    if (buffer.getNumChannels() != numChannels || buffer.getNumSamples() != length)
        buffer.setSize (numChannels, length);

    // Also when the size stays: a host may prepare again without a reset in between.
    buffer.clear();

    writePosition = 0;
    samplesWritten = 0;
}

void LatencyDelayLine::reset()
{
    buffer.clear();
    writePosition = 0;
    samplesWritten = 0;
}

void LatencyDelayLine::process (juce::AudioBuffer<float>& block)
{
    const int len = buffer.getNumSamples();
    const int n = block.getNumSamples();

    samplesWritten += n;

    // Never prepared: there is nothing to delay by, so leave the block alone.
    if (len <= 0)
        return;

    // The latency may be changed from another thread at any moment; keep it inside the ring.
    const int d = juce::jlimit (1, len - 1, currentLatency.load());
    const int w = writePosition;
    const int channels = juce::jmin (buffer.getNumChannels(), block.getNumChannels());

    for (int c = 0; c < channels; ++c)
    {
        auto* io = block.getWritePointer (c);
        auto* history = buffer.getWritePointer (c);
        int k = w;
        int r = (w - d + len) % len;

        // In runs that reach neither end of the ring, so that the loop has no wrap to test.
        for (int j = 0; j < n;)
        {
            const int run = std::min ({ n - j, len - k, len - r });

            for (int i = 0; i < run; ++i)
            {
                const float x = io[j + i];
                io[j + i] = history[r + i];
                history[k + i] = x;
            }

            j += run;
            k += run;
            r += run;
            if (k == len) k = 0;
            if (r == len) r = 0;
        }
    }

    writePosition = (int) (((juce::int64) w + n) % len);
}

float LatencyDelayLine::readHistory (int channel, int age) const noexcept
{
    const int len = buffer.getNumSamples();

    if (len <= 0 || channel < 0 || channel >= buffer.getNumChannels())
        return 0.0f;

    const int index = (int) ((((juce::int64) writePosition - age) % len + len) % len);
    return buffer.getSample (channel, index);
}

void LatencyDelayLine::readHistory (int channel, int age, int count, float* dest) const noexcept
{
    const int len = buffer.getNumSamples();

    if (len <= 0 || channel < 0 || channel >= buffer.getNumChannels())
    {
        std::fill (dest, dest + std::max (count, 0), 0.0f);
        return;
    }

    const float* source = buffer.getReadPointer (channel);
    int index = (int) ((((juce::int64) writePosition - age) % len + len) % len);

    for (int i = 0; i < count; ++i)
    {
        dest[i] = source[index];
        if (++index == len)
            index = 0;
    }
}
