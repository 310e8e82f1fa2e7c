// Writes a short synthesised drum loop (kick, snare, hi-hat) as a WAV file: material to
// try the plug-in on without shipping any recording.
//
//   orbo-drumloop OUTPUT.wav [--bars N] [--rate HZ] [--bpm N] [--mono]

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "orbo-drumloop: " << message << std::endl;
    return 1;
}

void addKick (juce::AudioBuffer<float>& out, int start, double rate)
{
    double phase = 0.0;
    const int length = (int) (0.35 * rate);

    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double freq = 50.0 + 100.0 * std::exp (-t * 30.0);
        phase += juce::MathConstants<double>::twoPi * freq / rate;
        const auto v = (float) (0.9 * std::sin (phase) * std::exp (-t * 9.0));

        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, start + i, v);
    }
}

void addNoiseHit (juce::AudioBuffer<float>& out, int start, double rate, juce::Random& random,
                  double seconds, double decay, double level, double toneHz, bool highpass)
{
    const int length = (int) (seconds * rate);
    float previous = 0.0f;

    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        float v = highpass ? noise - previous : noise;
        previous = noise;

        if (toneHz > 0.0)
            v = 0.6f * v + 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * toneHz * t);

        v *= (float) (level * std::exp (-t * decay));

        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, start + i, v);
    }
}
} // namespace

int main (int argc, char** argv)
{
    juce::String outputPath;
    int bars = 2;
    double rate = 48000.0;
    double bpm = 120.0;
    int channels = 2;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;

        if (arg == "--bars" && hasValue)       bars = juce::String (argv[++i]).getIntValue();
        else if (arg == "--rate" && hasValue)  rate = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--bpm" && hasValue)   bpm = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--mono")              channels = 1;
        else if (! arg.startsWith ("-") && outputPath.isEmpty()) outputPath = arg;
        else return fail ("unknown or incomplete option '" + arg + "'");
    }

    if (outputPath.isEmpty())
        return fail ("usage: orbo-drumloop OUTPUT.wav [--bars N] [--rate HZ] [--bpm N] [--mono]");
    if (bars < 1 || bars > 64 || rate < 8000.0 || rate > 384000.0 || bpm < 40.0 || bpm > 300.0)
        return fail ("bars must be 1..64, rate 8000..384000 Hz and bpm 40..300");

    const double sixteenth = 60.0 / bpm / 4.0;
    const int steps = bars * 16;
    juce::AudioBuffer<float> loop (channels, (int) std::ceil (steps * sixteenth * rate));
    loop.clear();
    juce::Random random (20261212);

    for (int step = 0; step < steps; ++step)
    {
        const int start = (int) std::round (step * sixteenth * rate);
        const int inBar = step % 16;

        if (inBar == 0 || inBar == 8 || inBar == 10)
            addKick (loop, start, rate);
        if (inBar == 4 || inBar == 12)
            addNoiseHit (loop, start, rate, random, 0.25, 18.0, 0.7, 190.0, false);
        if (inBar % 2 == 0)
            addNoiseHit (loop, start, rate, random, 0.06, 70.0, 0.25, 0.0, true);
    }

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (outputPath);
    const juce::File temp = file.getSiblingFile (file.getFileName() + ".part");
    temp.deleteFile();

    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = temp.createOutputStream();
        if (stream == nullptr)
            return fail ("cannot write " + file.getFullPathName());

        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0));
        if (writer == nullptr)
            return fail ("cannot write a WAV file at this rate");
        stream.release();

        if (! writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples()))
        {
            writer.reset();
            temp.deleteFile();
            return fail ("writing " + file.getFullPathName() + " failed");
        }
    }

    if (! temp.moveFileTo (file))
    {
        temp.deleteFile();
        return fail ("cannot write " + file.getFullPathName());
    }

    std::cout << file.getFullPathName() << std::endl;
    return 0;
}
