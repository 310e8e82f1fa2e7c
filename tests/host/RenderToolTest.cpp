#include "HostedOrbo.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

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

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits = 24)
{
    juce::WavAudioFormat wav;
    ASSERT_TRUE (file.deleteFile());
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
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
        EXPECT_TRUE (run.output.isEmpty()) << "nothing clipped, yet: " << run.output;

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
        { "--float given a value", { "--float=yes", in, out }, false },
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

// A 24-bit file clips what lies beyond full scale, and the render says how many samples and
// how loud the peak was; with --float the file keeps those samples as they are. A render that
// stays within full scale says nothing (above).
TEST_F (RenderTool, SaysWhatClipsAndFloatOutputKeepsIt)
{
    const auto in = dir.getChildFile ("in.wav");
    const auto out = dir.getChildFile ("out.wav");

    // A float input can hold them: silence and a few samples beyond full scale, which the
    // silenced modules leave as they are, delayed by the latency.
    juce::AudioBuffer<float> loud (2, 4800);
    loud.clear();
    loud.setSample (0, 100, 2.0f);     // +6.0 dBFS
    loud.setSample (1, 200, -1.5f);
    loud.setSample (0, 300, 1.25f);
    loud.setSample (1, 400, 1.0f);     // full scale itself is held
    loud.setSample (0, 500, -0.999f);
    writeWav (in, loud, 48000.0, 32);

    constexpr int latency = 12000;
    const int frames = 4800 + latency + 96000;
    const auto counted = "3 of " + juce::String (2 * frames) + " samples";

    struct Case { const char* what; juce::StringArray options; int bits; juce::String report; float tolerance; };
    const Case cases[] = {
        { "24-bit", {}, 24, "orbo-render: warning: " + counted + " clipped at full scale (peak +6.0 dBFS); --float keeps them",
          1.5f / (float) (1 << 23) },
        { "float", { "--float" }, 32, "orbo-render: " + counted + " lie beyond full scale (peak +6.0 dBFS); the float file keeps them",
          0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto args = c.options;
        args.addArray ({ "--param", "latencyMode=0", "--param", "rsMix=0", "--param", "vsMix=0",
                         in.getFullPathName(), out.getFullPathName() });
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.output.trimEnd(), c.report);

        const auto rendered = readWav (out);
        EXPECT_EQ (rendered.bits, c.bits);
        ASSERT_EQ (rendered.audio.getNumSamples(), frames);

        juce::AudioBuffer<float> expected (2, frames);
        expected.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < loud.getNumSamples(); ++i)
                expected.setSample (ch, latency + i, c.bits == 24 ? juce::jlimit (-1.0f, 1.0f, loud.getSample (ch, i))
                                                                  : loud.getSample (ch, i));

        EXPECT_TRUE (samplesMatch (rendered.audio, expected, c.tolerance));
        ASSERT_TRUE (out.deleteFile());
    }
}

namespace
{
#ifndef _WIN32   // used by the POSIX-only case table below
// Overwrites four bytes of a WAV file, at an offset into the data of its first chunk of the
// given type; false when the chunk is not there.
bool patchChunk (const juce::File& file, const char* chunk, int offset, juce::uint32 value)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;

    const auto* data = static_cast<const char*> (bytes.getData());
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const auto size = juce::ByteOrder::littleEndianInt (data + at + 4);
        if (std::memcmp (data + at, chunk, 4) == 0)
        {
            auto* target = static_cast<juce::uint8*> (bytes.getData()) + at + 8 + offset;
            for (int k = 0; k < 4; ++k)
                target[k] = (juce::uint8) (value >> (8 * k));
            return file.replaceWithData (bytes.getData(), bytes.getSize());
        }
        at += 8 + size + (size & 1);
    }
    return false;
}
#endif

juce::StringArray lines (const juce::String& text)
{
    return juce::StringArray::fromLines (text.trimEnd());
}
} // namespace

// Pipes, hard links and symlinks as POSIX makes them.
#ifndef _WIN32
// An input the plug-in cannot be run on, and an OUTPUT whose replacement would destroy
// something that is not a render, are refused before anything is written: exit 2, one line.
TEST_F (RenderTool, RefusesUnusableInputAndOutputBeforeRendering)
{
    const auto in = dir.getChildFile ("in.wav");
    const auto out = dir.getChildFile ("out.wav");

    struct Case
    {
        const char* what;
        std::function<void()> setUp;
        juce::File input, output;
        std::function<bool()> outputIntact;
    };

    const auto makeInput = [&] (const juce::File& f) { writeWav (f, material (2, 48000.0), 48000.0); };
    const auto absent = [&] { return ! out.exists(); };

    const Case cases[] = {
        { "sample rate 2e9 Hz", [&] { makeInput (in); ASSERT_TRUE (patchChunk (in, "fmt ", 4, 2000000000u)); }, in, out, absent },
        { "sample rate 4000 Hz", [&] { makeInput (in); ASSERT_TRUE (patchChunk (in, "fmt ", 4, 4000u)); }, in, out, absent },
        { "sample rate 400 kHz", [&] { makeInput (in); ASSERT_TRUE (patchChunk (in, "fmt ", 4, 400000u)); }, in, out, absent },
        { "data longer than its RIFF chunk", [&] { makeInput (in); ASSERT_TRUE (patchChunk (in, "data", -4, 0x7ffffff0u)); }, in, out, absent },
        { "OUTPUT an empty directory", [&] { makeInput (in); ASSERT_TRUE (out.createDirectory()); }, in, out,
          [&] { return out.isDirectory() && out.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0; } },
        { "OUTPUT a directory with a file in it", [&] { makeInput (in); ASSERT_TRUE (out.getChildFile ("keep").create()); ASSERT_TRUE (out.getChildFile ("keep").replaceWithText ("kept")); },
          in, out, [&] { return out.getChildFile ("keep").loadFileAsString() == "kept"; } },
        { "OUTPUT a named pipe", [&] { makeInput (in); ASSERT_EQ (::mkfifo (out.getFullPathName().toRawUTF8(), 0600), 0); }, in, out,
          [&] { struct stat s {}; return ::lstat (out.getFullPathName().toRawUTF8(), &s) == 0 && S_ISFIFO (s.st_mode); } },
        { "INPUT a symlink to OUTPUT", [&]
          {
              makeInput (out);
              ASSERT_TRUE (out.createSymbolicLink (in, true));
          }, in, out, [&] { return readWav (out).audio.getNumSamples() == 12000; } },
        { "OUTPUT a symlink to INPUT", [&]
          {
              makeInput (in);
              ASSERT_TRUE (in.createSymbolicLink (out, true));
          }, in, out, [&] { return readWav (in).audio.getNumSamples() == 12000; } },
        { "OUTPUT a hard link to INPUT", [&]
          {
              makeInput (in);
              ASSERT_EQ (::link (in.getFullPathName().toRawUTF8(), out.getFullPathName().toRawUTF8()), 0);
          }, in, out, [&] { return readWav (in).audio.getNumSamples() == 12000; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.setUp();
        const auto before = dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories);

        const auto run = runTool ({ c.input.getFullPathName(), c.output.getFullPathName() });
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_TRUE (run.output.startsWith ("orbo-render: ")) << run.output;
        EXPECT_EQ (lines (run.output).size(), 1) << run.output;
        EXPECT_TRUE (c.outputIntact());
        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), before) << "something was left behind";

        ASSERT_EQ (std::system (("rm -rf " + dir.getFullPathName().quoted() + "/*").toRawUTF8()), 0);
    }
}

#endif

// A file cut short is rendered as far as it goes, with one warning line, not padded silently.
TEST_F (RenderTool, CutShortInputRendersWhatItHoldsWithOneWarning)
{
    const auto in = dir.getChildFile ("in.wav");
    const auto out = dir.getChildFile ("out.wav");
    writeWav (in, material (2, 48000.0), 48000.0);

    // 12,000 stereo 24-bit frames: cut 2,000 of them off the end.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (in.loadFileAsData (bytes));
    ASSERT_TRUE (in.replaceWithData (bytes.getData(), bytes.getSize() - 2000 * 6));

    const auto run = runTool ({ "--param", "latencyMode=0", in.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (lines (run.output).size(), 1) << run.output;
    EXPECT_TRUE (run.output.startsWith ("orbo-render: warning: ")) << run.output;
    EXPECT_TRUE (run.output.contains ("12000") && run.output.contains ("10000")) << run.output;

    EXPECT_EQ (readWav (out).audio.getNumSamples(), 10000 + 12000 + 96000);
}

#ifndef _WIN32
// A symlink as OUTPUT is followed: the file it names gets the render and the link stays.
TEST_F (RenderTool, OutputThroughASymlinkWritesTheFileItNames)
{
    const auto in = dir.getChildFile ("in.wav");
    const auto target = dir.getChildFile ("target.wav");
    const auto link = dir.getChildFile ("link.wav");
    writeWav (in, material (1, 48000.0), 48000.0);
    ASSERT_TRUE (target.replaceWithText ("an earlier render"));
    ASSERT_TRUE (target.createSymbolicLink (link, true));

    const auto run = runTool ({ in.getFullPathName(), link.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_EQ (readWav (target).audio.getNumSamples(), 12000 + 72000 + 96000);
}
#endif
