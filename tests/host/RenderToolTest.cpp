#include "HostedOrbo.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct ToolRun
{
    int exitCode = -1;
    juce::String output;   // stdout and stderr together
};

ToolRun runTool (const juce::StringArray& args)
{
    juce::StringArray command { ORBO_RENDER_TOOL };
    command.addArray (args);

    juce::ChildProcess child;

    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "cannot start " + command.joinIntoString (" ") };

    ToolRun run;
    run.output = child.readAllProcessOutput();

    if (! child.waitForProcessToFinish (60000))
    {
        child.kill();
        return { -1, "timed out: " + command.joinIntoString (" ") };
    }

    // On Windows, JUCE stops reading when the pipe is momentarily empty and the process has
    // just ended, so what it wrote last can still be waiting in the pipe.
    run.output += child.readAllProcessOutput();
    run.exitCode = (int) child.getExitCode();
    return run;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::WavAudioFormat wav;
    ASSERT_TRUE (file.deleteFile());
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

struct WavContent
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int bits = 0;
};

WavContent readWav (const juce::File& file)
{
    WavContent content;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader != nullptr)
    {
        content.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&content.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        content.rate = reader->sampleRate;
        content.bits = (int) reader->bitsPerSample;
    }

    return content;
}

// Noise bursts over a low sine: material with onsets, a quarter second long.
juce::AudioBuffer<float> material (int channels, double rate)
{
    juce::AudioBuffer<float> audio (channels, (int) (0.25 * rate));
    juce::Random random (11);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, 0.1f * (float) std::sin (0.01 * i * (c + 1))
                                   + ((i % 3000) < 300 ? 0.5f * (random.nextFloat() - 0.5f) : 0.0f));

    return audio;
}

class RenderTool : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orbo-render-test", "");
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override { dir.deleteRecursively(); }

    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }

    juce::File dir;
};
} // namespace

// The output keeps the plug-in's delay and its tail: with the modules silenced, it is the
// input delayed by the latency the settings chose, at the gain they chose.
TEST_F (RenderTool, RendersThroughThePluginWithItsSettings)
{
    struct Case
    {
        const char* what;
        int channels;
        double rate;
        juce::StringArray options;
        int latency;
        float gainDb;
    };

    const Case cases[] = {
        { "parameters", 2, 48000.0,
          { "--param", "latencyMode=0", "--param", "rsMix=0", "--param", "vsMix=0",
            "--param=outputGain=-6", "--block", "256" }, 12000, -6.0f },
        { "Init preset with held notes", 1, 44100.0,
          { "--preset", "0", "--midi", "60,64,67", "--block=1000" }, 66150, 0.0f },
        { "bypass over other settings", 2, 96000.0,
          { "--param", "bypass=1", "--param", "threshold=-30", "--param", "rsMode=1", "--param", "rsHarmony=8" },
          144000, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto input = dir.getChildFile ("in.wav");
        const auto output = dir.getChildFile ("out.wav");
        writeWav (input, material (c.channels, c.rate), c.rate);
        const auto source = readWav (input);

        auto args = c.options;
        args.add (input.getFullPathName());
        args.add (output.getFullPathName());
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto rendered = readWav (output);
        EXPECT_EQ (rendered.rate, c.rate);
        EXPECT_EQ (rendered.bits, 24);
        ASSERT_EQ (rendered.audio.getNumChannels(), c.channels);
        ASSERT_EQ (rendered.audio.getNumSamples(), source.audio.getNumSamples() + c.latency + (int) (2.0 * c.rate));

        juce::AudioBuffer<float> expected (c.channels, rendered.audio.getNumSamples());
        expected.clear();
        const auto gain = std::pow (10.0f, c.gainDb / 20.0f);

        for (int ch = 0; ch < c.channels; ++ch)
            expected.addFrom (ch, c.latency, source.audio, ch, 0, source.audio.getNumSamples(), gain);

        // Within one step of the 24-bit output.
        EXPECT_TRUE (samplesMatch (rendered.audio, expected, 1.5f / (float) (1 << 23)));

        ASSERT_TRUE (output.deleteFile());
    }
}

// Every refusal is one line and a non-zero exit, and leaves nothing behind: no output, no
// temporary file, and an OUTPUT that existed stays as it was.
TEST_F (RenderTool, RefusesBadInputWithoutLeavingAFile)
{
    writeWav (dir.getChildFile ("in.wav"), material (2, 48000.0), 48000.0);
    writeWav (dir.getChildFile ("three.wav"), material (3, 48000.0), 48000.0);
    const auto in = path ("in.wav");
    const auto out = path ("out.wav");

    struct Case
    {
        const char* what;
        juce::StringArray args;
        bool outputExists;
    };

    const Case cases[] = {
        { "unknown parameter", { "--param", "nope=1", in, out }, false },
        { "value above the range", { "--param", "threshold=5", in, out }, false },
        { "value below the range", { "--param", "rsLength=99", in, out }, true },
        { "choice index past the last", { "--param", "rsMode=2", in, out }, false },
        { "value that is no number", { "--param", "knee=soft", in, out }, false },
        { "missing input", { path ("missing.wav"), out }, false },
        { "three-channel input", { path ("three.wav"), out }, false },
        { "input that is no WAV file", { path ("three.wav") + ".txt", out }, false },
        { "unknown option", { "--frobnicate", in, out }, false },
        { "block size 0", { "--block", "0", in, out }, false },
        { "preset past the last", { "--preset", "8", in, out }, false },
        { "note above 127", { "--midi", "60,128", in, out }, false },
        { "no output named", { in }, false },
    };

    // Not audio at all.
    ASSERT_TRUE (dir.getChildFile ("three.wav.txt").replaceWithText ("RIFF? no."));

    const juce::String previous ("an earlier render");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto output = dir.getChildFile ("out.wav");

        if (c.outputExists)
        {
            ASSERT_TRUE (output.replaceWithText (previous));
        }

        const auto run = runTool (c.args);
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.startsWith ("orbo-render: ")) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;

        if (c.outputExists)
        {
            EXPECT_EQ (output.loadFileAsString(), previous);
        }
        else
        {
            EXPECT_FALSE (output.exists());
        }

        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), c.outputExists ? 4 : 3)
            << "something was left behind";

        output.deleteFile();
    }
}
