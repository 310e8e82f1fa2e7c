// Writes a short synthesised drum loop (kick, snare, hi-hat) as a WAV file: material to
// try the plug-in on without shipping any recording.
//
//   orbo-drumloop OUTPUT.wav [--bars N] [--rate HZ] [--bpm N] [--mono]

#include "DrumLoop.h"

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

    const auto loop = drumloop::synthesise (channels, rate, bars, bpm);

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
