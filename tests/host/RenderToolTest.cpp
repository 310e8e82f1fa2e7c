#include "HostedOrbo.h"

#include "engine/FactoryPresetState.h"
#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"
#include "tools/DrumLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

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

ToolRun runProgram (const char* program, const juce::StringArray& args)
{
    juce::StringArray command { program };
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

ToolRun runTool (const juce::StringArray& args)
{
    return runProgram (ORBO_RENDER_TOOL, args);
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

// A WAV file's bytes as a header describes them, for layouts and damage JUCE's writer never
// makes. The sizes are the true ones unless given.
struct RawWav
{
    int formatTag = 1;           // 1 integer (PCM), 3 float, anything else
    bool extensible = false;     // WAVE_FORMAT_EXTENSIBLE, formatTag in its sub-format
    bool rf64 = false;           // RF64: the sizes in a ds64 chunk, 0xffffffff in their places
    int channels = 2;
    juce::uint32 rate = 48000;
    int blockAlign = 6;
    int bits = 24;
    int validBits = 0;           // extensible only; 0: the same as bits
    juce::MemoryBlock data;
    std::optional<juce::uint32> riffSize, dataSize;
};

juce::MemoryBlock bytesOf (const RawWav& w)
{
    juce::MemoryOutputStream out;
    const size_t formatSize = w.extensible ? 40 : 16;
    const size_t ds64Size = w.rf64 ? 8 + 28 : 0;
    const auto riff = (juce::uint32) (4 + ds64Size + 8 + formatSize + 8 + w.data.getSize() + (w.data.getSize() & 1));

    out.write (w.rf64 ? "RF64" : "RIFF", 4);
    out.writeInt ((int) (w.rf64 ? 0xffffffffu : w.riffSize.value_or (riff)));
    out.write ("WAVE", 4);

    if (w.rf64)
    {
        out.write ("ds64", 4);
        out.writeInt (28);
        out.writeInt64 ((juce::int64) riff);
        out.writeInt64 ((juce::int64) w.data.getSize());
        out.writeInt64 ((juce::int64) w.data.getSize() / w.blockAlign);
        out.writeInt (0);
    }

    out.write ("fmt ", 4);
    out.writeInt ((int) formatSize);
    out.writeShort ((short) (w.extensible ? 0xfffe : w.formatTag));
    out.writeShort ((short) w.channels);
    out.writeInt ((int) w.rate);
    out.writeInt ((int) (w.rate * (juce::uint32) w.blockAlign));
    out.writeShort ((short) w.blockAlign);
    out.writeShort ((short) w.bits);

    if (w.extensible)
    {
        out.writeShort (22);
        out.writeShort ((short) (w.validBits != 0 ? w.validBits : w.bits));
        out.writeInt (w.channels == 2 ? 3 : 4);
        const juce::uint8 guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        out.writeShort ((short) w.formatTag);
        out.write (guidTail, sizeof (guidTail));
    }

    out.write ("data", 4);
    out.writeInt ((int) (w.rf64 ? 0xffffffffu : w.dataSize.value_or ((juce::uint32) w.data.getSize())));
    out.write (w.data.getData(), w.data.getSize());

    if (w.data.getSize() & 1)
        out.writeByte (0);

    return out.getMemoryBlock();
}

bool writeRaw (const juce::File& file, const RawWav& w)
{
    const auto bytes = bytesOf (w);
    return file.replaceWithData (bytes.getData(), bytes.getSize());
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

    // Renders the input bypassed at Low latency (12000 samples at 48 kHz) into `bits`-bit
    // samples: the tool says nothing and gives the input's samples back, bit for bit.
    void expectNull (const juce::File& in, const juce::AudioBuffer<float>& expected, int bits)
    {
        constexpr int latency = 12000;
        const int frames = expected.getNumSamples();
        const auto out = dir.getChildFile ("out.wav");
        out.deleteFile();

        juce::StringArray args { "--param", "bypass=1", "--param", "latencyMode=0" };
        if (bits == 32)
            args.add ("--float");
        args.add (in.getFullPathName());
        args.add (out.getFullPathName());

        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.isEmpty()) << run.output;

        const auto rendered = readWav (out);
        EXPECT_EQ (rendered.bits, bits);
        ASSERT_EQ (rendered.audio.getNumSamples(), frames + latency + 96000);
        juce::AudioBuffer<float> part (2, frames);
        for (int c = 0; c < 2; ++c)
            part.copyFrom (c, 0, rendered.audio, c, latency, frames);
        EXPECT_TRUE (samplesMatch (part, expected));
    }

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

// Every refusal is one line and the exit status --help gives (2 for a bad command line or
// an unusable INPUT or OUTPUT), and leaves nothing behind: no output, no temporary file, and
// an OUTPUT that existed stays as it was.
TEST_F (RenderTool, RefusesBadInputWithoutLeavingAFile)
{
    writeWav (dir.getChildFile ("in.wav"), material (2, 48000.0), 48000.0);
    writeWav (dir.getChildFile ("three.wav"), material (3, 48000.0), 48000.0);
    const auto in = path ("in.wav");
    const auto out = path ("out.wav");

    RawWav manyChannels;
    manyChannels.channels = 65535;
    manyChannels.bits = 8;
    manyChannels.blockAlign = 65535;
    manyChannels.data.setSize (65535, true);
    ASSERT_TRUE (writeRaw (dir.getChildFile ("many.wav"), manyChannels));

    RawWav adpcm;
    adpcm.formatTag = 2;
    adpcm.blockAlign = 2048;
    adpcm.bits = 4;
    adpcm.data.setSize (4096, true);
    ASSERT_TRUE (writeRaw (dir.getChildFile ("adpcm.wav"), adpcm));

    RawWav packed;   // 20-bit stereo frames in 5 bytes, no padding to whole bytes per sample
    packed.bits = 20;
    packed.blockAlign = 5;
    packed.data.setSize (500, true);
    ASSERT_TRUE (writeRaw (dir.getChildFile ("packed.wav"), packed));

    struct Case
    {
        const char* what;
        juce::StringArray args;
        bool outputExists;
        int exitCode;
        const char* says;
    };

    const Case cases[] = {
        { "unknown parameter", { "--param", "nope=1", in, out }, false, 2, "unknown parameter 'nope'; orbo-render --help lists them" },
        { "value above the range", { "--param", "threshold=5", in, out }, false, 2, "threshold must lie within -60.0 .. 0.0" },
        { "value below the range", { "--param", "rsLength=99", in, out }, true, 2, "rsLength must lie within 100 .. 1400" },
        { "value NaN", { "--param", "threshold=nan", in, out }, false, 2, "threshold takes a number" },
        { "choice index past the last", { "--param", "rsMode=2", in, out }, false, 2, "rsMode takes an index 0..1" },
        { "value that is no number", { "--param", "knee=soft", in, out }, false, 2, "knee takes a number" },
        { "missing input", { path ("missing.wav"), out }, false, 2, "no such file" },
        { "a folder as input", { dir.getFullPathName(), out }, false, 2, "it is a folder" },
        { "three-channel input", { path ("three.wav"), out }, false, 2, "has 3 channels" },
        { "65535-channel input", { path ("many.wav"), out }, false, 2, "has 65535 channels" },
        { "compressed input", { path ("adpcm.wav"), out }, false, 2, "format 0x0002" },
        { "20-bit samples packed without padding", { path ("packed.wav"), out }, false, 2, "gives 5 bytes a frame for 2 channels" },
        { "input that is no WAV file", { path ("three.wav") + ".txt", out }, false, 2, "is not a WAV file" },
        { "output in a missing folder", { in, path ("nowhere/out.wav") }, false, 2, "does not exist" },
        { "unknown option", { "--frobnicate", in, out }, false, 2, "unknown option" },
        { "--float given a value", { "--float=yes", in, out }, false, 2, "takes no value" },
        { "block size 0", { "--block", "0", in, out }, false, 2, "--block takes" },
        { "preset past the last", { "--preset", "8", in, out }, false, 2, "--preset takes" },
        { "note above 127", { "--midi", "60,128", in, out }, false, 2, "--midi takes" },
        { "no output named", { in }, false, 2, "expected INPUT.wav and OUTPUT.wav" },
        { "a plug-in that is not there", { "--plugin", path ("none.vst3"), in, out }, false, 1, "no VST3 plug-in found" },
    };

    // Not audio at all.
    ASSERT_TRUE (dir.getChildFile ("three.wav.txt").replaceWithText ("RIFF? no."));

    const juce::String previous ("an earlier render");
    const auto filesBefore = dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto output = dir.getChildFile ("out.wav");

        if (c.outputExists)
        {
            ASSERT_TRUE (output.replaceWithText (previous));
        }

        const auto run = runTool (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE (run.output.startsWith ("orbo-render: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;

        if (c.outputExists)
        {
            EXPECT_EQ (output.loadFileAsString(), previous);
        }
        else
        {
            EXPECT_FALSE (output.exists());
        }

        EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), filesBefore + (c.outputExists ? 1 : 0))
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
    const auto counted = "3 of " + juce::String (2 * frames) + " samples (all channels)";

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
        { "OUTPUT a dangling symlink into a missing folder", [&]
          {
              makeInput (in);
              ASSERT_EQ (::symlink ("missing/target.wav", out.getFullPathName().toRawUTF8()), 0);
          }, in, out, [&] { return out.isSymbolicLink(); } },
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
// A symlink as OUTPUT is followed, also one whose file does not exist yet: the file it names
// gets the render and the link stays.
TEST_F (RenderTool, OutputThroughASymlinkWritesTheFileItNames)
{
    const auto in = dir.getChildFile ("in.wav");
    const auto target = dir.getChildFile ("target.wav");
    const auto link = dir.getChildFile ("link.wav");
    writeWav (in, material (1, 48000.0), 48000.0);

    for (const bool targetExists : { true, false })
    {
        SCOPED_TRACE (targetExists ? "to an earlier render" : "dangling");
        target.deleteFile();
        link.deleteFile();

        if (targetExists)
        {
            ASSERT_TRUE (target.replaceWithText ("an earlier render"));
        }

        ASSERT_EQ (::symlink ("target.wav", link.getFullPathName().toRawUTF8()), 0);

        const auto run = runTool ({ in.getFullPathName(), link.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_EQ (readWav (target).audio.getNumSamples(), 12000 + 72000 + 96000);
    }
}
#endif

// Every integer and float layout a header can describe is read as its header says, also a
// plain PCM header with samples narrower than their containers, and a file whose header
// leaves its length open as a streaming writer leaves it. Bypassed, the render is the input
// delayed by the latency, to the bit in a float file.
TEST_F (RenderTool, ReadsEveryLayoutItsHeaderDescribes)
{
    struct Layout
    {
        const char* what;
        int formatTag, containerBytes, bits, validBits;
        bool extensible, streaming, rf64;
    };

    const Layout layouts[] = {
        { "8-bit", 1, 1, 8, 8, false, false, false },
        { "12-bit in 2-byte containers", 1, 2, 12, 12, false, false, false },
        { "16-bit", 1, 2, 16, 16, false, false, false },
        { "20-bit in 3-byte containers", 1, 3, 20, 20, false, false, false },
        { "20-bit in 3-byte containers, extensible", 1, 3, 24, 20, true, false, false },
        { "24-bit", 1, 3, 24, 24, false, false, false },
        { "24-bit, written while streaming", 1, 3, 24, 24, false, true, false },
        { "24-bit, RF64", 1, 3, 24, 24, false, false, true },
        { "32-bit integer", 1, 4, 32, 32, false, false, false },
        { "32-bit float", 3, 4, 32, 32, false, false, false },
        { "64-bit float, extensible", 3, 8, 64, 64, true, false, false },
    };

    constexpr int frames = 2400;
    const auto in = dir.getChildFile ("in.wav");

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (layout.what);
        RawWav w;
        w.formatTag = layout.formatTag;
        w.extensible = layout.extensible;
        w.rf64 = layout.rf64;
        w.bits = layout.bits;
        w.validBits = layout.validBits;
        w.blockAlign = 2 * layout.containerBytes;
        w.data.setSize ((size_t) (frames * w.blockAlign), true);

        if (layout.streaming)
            w.riffSize = w.dataSize = 0xffffffffu;

        juce::AudioBuffer<float> expected (2, frames);
        auto* bytes = static_cast<juce::uint8*> (w.data.getData());
        juce::Random random (layout.validBits);

        for (int i = 0; i < frames; ++i)
        {
            for (int c = 0; c < 2; ++c)
            {
                auto* sample = bytes + (i * 2 + c) * layout.containerBytes;

                if (layout.formatTag == 3)
                {
                    const double x = 2.0 * random.nextDouble() - 1.0;
                    const auto f = (float) x;
                    if (layout.containerBytes == 4)
                        std::memcpy (sample, &f, 4);
                    else
                        std::memcpy (sample, &x, 8);
                    expected.setSample (c, i, f);
                    continue;
                }

                // Both ends of the range first, then anything within it.
                const auto lowest = -((juce::int64) 1 << (layout.validBits - 1));
                const auto v = i == 0 ? lowest : i == 1 ? -lowest - 1
                                                : lowest + (juce::int64) (random.nextDouble() * (double) (-2 * lowest));
                expected.setSample (c, i, (float) v * std::ldexp (1.0f, 1 - layout.validBits));

                // Valid bits at the top of the container; 8-bit samples are unsigned.
                auto word = (juce::uint64) v << (8 * layout.containerBytes - layout.validBits);
                if (layout.containerBytes == 1)
                    word ^= 0x80;
                for (int b = 0; b < layout.containerBytes; ++b)
                    sample[b] = (juce::uint8) (word >> (8 * b));
            }
        }

        ASSERT_TRUE (writeRaw (in, w));
        expectNull (in, expected, 32);
    }
}

// The null test: a bypassed 24-bit render holds the input's samples, bit for bit, full scale
// at both ends included, and says nothing.
TEST_F (RenderTool, BypassedTwentyFourBitRenderIsANull)
{
    constexpr int frames = 48000;
    RawWav w;
    w.data.setSize ((size_t) (frames * 6), true);
    auto* bytes = static_cast<juce::uint8*> (w.data.getData());
    juce::Random random (24);
    juce::AudioBuffer<float> expected (2, frames);

    for (int i = 0; i < frames * 2; ++i)
    {
        const int v = i == 0 ? -(1 << 23) : i == 1 ? (1 << 23) - 1 : random.nextInt ({ -(1 << 23), 1 << 23 });
        expected.setSample (i % 2, i / 2, (float) v / (float) (1 << 23));
        for (int b = 0; b < 3; ++b)
            bytes[i * 3 + b] = (juce::uint8) ((juce::uint32) v >> (8 * b));
    }

    const auto in = dir.getChildFile ("in.wav");
    ASSERT_TRUE (writeRaw (in, w));
    expectNull (in, expected, 24);
}

// NaN and infinities in the input are counted and located, as the clip report counts what
// lies beyond full scale; in a 24-bit file NaN is 0 and an infinity full scale, never an
// arbitrary value.
TEST_F (RenderTool, SaysWhereNonFiniteSamplesLie)
{
    constexpr int frames = 4800, latency = 12000;
    juce::AudioBuffer<float> input (2, frames);
    input.clear();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    input.setSample (0, 100, nan);
    input.setSample (1, 2400, inf);
    input.setSample (0, 4000, -inf);

    const auto in = dir.getChildFile ("in.wav");
    const auto out = dir.getChildFile ("out.wav");
    writeWav (in, input, 48000.0, 32);

    const int total = frames + latency + 96000;
    const juce::String inputLine = "orbo-render: warning: 3 of 9600 input samples (all channels) are NaN or infinite, "
                                   "from 0.002 s (frame 100) to 0.083 s (frame 4000)";

    for (const bool floatOutput : { false, true })
    {
        SCOPED_TRACE (floatOutput ? "float" : "24-bit");
        juce::StringArray args { "--param", "bypass=1", "--param", "latencyMode=0", in.getFullPathName(), out.getFullPathName() };
        if (floatOutput)
            args.insert (0, "--float");

        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto said = lines (run.output);
        ASSERT_GE (said.size(), 1) << run.output;
        EXPECT_EQ (said[0], inputLine);

        const auto rendered = readWav (out);
        ASSERT_EQ (rendered.audio.getNumSamples(), total);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < total; ++i)
            {
                const float x = rendered.audio.getSample (c, i);
                ASSERT_TRUE (floatOutput || (std::isfinite (x) && std::abs (x) <= 1.0f)) << "channel " << c << " sample " << i << ": " << x;
            }

        if (! floatOutput)
        {
            EXPECT_EQ (rendered.audio.getSample (1, latency + 2400), 1.0f - std::ldexp (1.0f, -23));
            EXPECT_EQ (rendered.audio.getSample (0, latency + 4000), -1.0f);
        }
    }
}

// --preset N is the preset as the editor's preset menu applies it, its drawn curves included:
// the render is the one of an instance that was given the menu's writes and then a saved
// state with the preset's curves (which FactoryPresetState's test shows the menu leaves),
// and it differs from the stock templates' render.
TEST_F (RenderTool, PresetIsTheOneTheEditorsMenuApplies)
{
    constexpr double rate = 48000.0;
    constexpr int index = 1;   // Trap Snare Bloom: both curves drawn
    auto loop = drumloop::synthesise (2, rate, 2, 120.0);
    loop.applyGain (0.5f);
    const auto in = dir.getChildFile ("in.wav");
    const auto out = dir.getChildFile ("out.wav");
    writeWav (in, loop, rate, 32);

    const auto run = runTool ({ "--preset", juce::String (index), "--float", in.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto rendered = readWav (out);

    const auto renderInProcess = [&] (bool withCurves)
    {
        auto orbo = HostedOrbo::load (rate, 512);
        EXPECT_NE (orbo, nullptr) << HostedOrbo::loadError();
        if (orbo == nullptr)
            return juce::AudioBuffer<float>();

        EXPECT_TRUE (orbo->setChannels (2));
        const auto& preset = getFactoryPresets()[(size_t) index];

        for (const auto& write : factoryPresetWrites (preset))
        {
            auto* p = orbo->parameter (write.parameterId);
            EXPECT_NE (p, nullptr) << write.parameterId;
            if (p != nullptr)
                p->setValue (p->isDiscrete() ? write.value / (float) (p->getNumSteps() - 1)
                                             : p->getValueForText (juce::String (write.value, 6)));
        }

        if (withCurves)
        {
            juce::MemoryBlock saved;
            orbo->plugin().getStateInformation (saved);
            const auto edited = withEditedPluginState (saved, [&] (juce::XmlElement& x) { putFactoryPresetCurves (x, preset); });
            EXPECT_FALSE (edited.isEmpty());
            orbo->restore (edited);
        }

        orbo->prepare();
        EXPECT_TRUE (orbo->waitForLatency (72000));
        juce::AudioBuffer<float> padded (2, rendered.audio.getNumSamples());
        padded.clear();
        for (int c = 0; c < 2; ++c)
            padded.copyFrom (c, 0, loop, c, 0, loop.getNumSamples());
        return orbo->process (padded);
    };

    EXPECT_TRUE (samplesMatch (rendered.audio, renderInProcess (true)));
    EXPECT_FALSE (samplesMatch (rendered.audio, renderInProcess (false), 1.0e-3f)) << "the templates play instead";
}

// --help lists every parameter with its range and unit or its choices, and every factory
// preset with its number, as the plug-in and the engine give them.
TEST_F (RenderTool, HelpListsEveryParameterAndPreset)
{
    const auto run = runTool ({ "--help" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto said = lines (run.output);

    const auto lineFor = [&] (const juce::String& start)
    {
        for (const auto& line : said)
            if (line.startsWith (start))
                return line;
        return juce::String();
    };

    for (const char* id : ParamIDs::all)
        EXPECT_TRUE (lineFor ("  " + juce::String (id) + " ").isNotEmpty()) << id << " missing from:\n" << run.output;

    EXPECT_TRUE (lineFor ("  threshold ").contains ("-60.0 .. 0.0 dB (default -24.0)")) << run.output;
    EXPECT_TRUE (lineFor ("  minInterval ").contains ("1.0 .. 500.0 ms")) << run.output;
    EXPECT_TRUE (lineFor ("  rsMode ").contains ("0 Reverb, 1 Spectral")) << run.output;
    EXPECT_TRUE (lineFor ("  latencyMode ").contains ("2 High (1.5 s)")) << run.output;

    const auto& presets = getFactoryPresets();
    for (size_t n = 0; n < presets.size(); ++n)
        EXPECT_EQ (lineFor ("  " + juce::String ((int) n) + " "), "  " + juce::String ((int) n) + " " + presets[n].name);

    const auto drumloopHelp = runProgram (ORBO_DRUMLOOP_TOOL, { "--help" });
    EXPECT_EQ (drumloopHelp.exitCode, 0) << drumloopHelp.output;
    EXPECT_TRUE (drumloopHelp.output.startsWith ("usage: orbo-drumloop")) << drumloopHelp.output;
}

// The first run: the drum loop leaves a mix's headroom, and none of the factory presets
// clips it at 44.1 or 48 kHz, so the render says nothing.
TEST_F (RenderTool, TheDrumLoopThroughEveryPresetDoesNotClip)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto loop = dir.getChildFile ("loop.wav");
        const auto made = runProgram (ORBO_DRUMLOOP_TOOL, { loop.getFullPathName(), "--bars", "2", "--rate", juce::String ((int) rate) });
        ASSERT_EQ (made.exitCode, 0) << made.output;
        const auto audio = readWav (loop).audio;
        EXPECT_NEAR (juce::Decibels::gainToDecibels (audio.getMagnitude (0, audio.getNumSamples())), -6.0f, 0.01f);

        for (int index = 0; index < (int) getFactoryPresets().size(); ++index)
        {
            SCOPED_TRACE (juce::String (getFactoryPresets()[(size_t) index].name) + " at " + juce::String (rate));
            const auto run = runTool ({ "--preset", juce::String (index), loop.getFullPathName(), path ("out.wav") });
            EXPECT_EQ (run.exitCode, 0);
            EXPECT_TRUE (run.output.isEmpty()) << run.output;
        }
    }
}
