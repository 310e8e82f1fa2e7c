// Renders a WAV file through the built Orbo.vst3, hosted through JUCE's VST3 hosting the way
// a DAW hosts it: the plug-in sees only what a host can send it.
//
//   orbo-render [options] INPUT.wav OUTPUT.wav
//
// The output keeps the plug-in's delay: it is the input's length plus the latency plus the
// tail, so nothing is cut. It is written next to OUTPUT under a temporary name and renamed
// only once complete. OUTPUT must be absent or a regular file other than INPUT.

#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"
#include "tools/Vst3ModuleFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include <sys/stat.h>

namespace juce
{
// The message loop's single step (juce_events). JUCE 7 offers runDispatchLoopUntil only
// with modal loops enabled, which the shared JUCE library leaves off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
const char* const usage =
    "usage: orbo-render [options] INPUT.wav OUTPUT.wav\n"
    "\n"
    "Renders a mono or stereo WAV file through the Orbo VST3 plug-in into a 24-bit WAV file at\n"
    "the input's sample rate. The output keeps the plug-in's delay and runs for the input's\n"
    "length plus the latency plus the tail. Samples beyond full scale are clipped in a 24-bit\n"
    "file; the render then says how many and how loud the peak was.\n"
    "\n"
    "options:\n"
    "  --plugin PATH        the Orbo.vst3 bundle (default: the one this build made)\n"
    "  --preset N           start from factory preset N (0..7) as a host can: its settings,\n"
    "                       with each module playing its template rather than the preset's curve\n"
    "  --param ID=VALUE     set a parameter after any preset, in its own units: threshold=-30,\n"
    "                       a choice or switch by index (rsMode=1, bypass=1); repeatable\n"
    "  --block N            block size in samples, 1..65536 (default 512)\n"
    "  --midi NOTE[,NOTE]   MIDI notes (0..127) held for the whole file\n"
    "  --float              write 32-bit float samples, which keep what lies beyond full scale\n"
    "  --help               show this text\n"
    "\n"
    "INPUT must run at 8000..384000 Hz. A file cut short (its header promising more samples\n"
    "than it holds) is rendered as far as it goes, with a warning.\n"
    "\n"
    "exit status: 0 done, 1 the render failed, 2 bad command line or unusable INPUT/OUTPUT\n";

constexpr int renderFailed = 1;
constexpr int badCommandLine = 2;

constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 384000.0;

struct Failure
{
    juce::String message;
    int exitCode = renderFailed;
};

struct Options
{
    juce::File plugin { ORBO_VST3_BUNDLE };
    juce::File input, output;
    int blockSize = 512;
    int preset = -1;
    juce::StringArray parameterIds, parameterValues;
    juce::Array<int> notes;
    bool floatOutput = false;
    bool help = false;
};

//==============================================================================
bool parseInt (const juce::String& text, int low, int high, int& result)
{
    const auto t = text.trim();
    const auto digits = t.startsWithChar ('-') ? t.substring (1) : t;

    if (digits.isEmpty() || digits.length() > 9 || ! digits.containsOnly ("0123456789"))
        return false;

    result = t.getIntValue();
    return result >= low && result <= high;
}

bool parseNumber (const juce::String& text, double& result)
{
    const auto t = text.trim();

    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE"))
        return false;

    const auto utf8 = t.toStdString();
    char* end = nullptr;
    result = std::strtod (utf8.c_str(), &end);
    return end == utf8.c_str() + utf8.size() && std::isfinite (result);
}

// Fills the options, or gives the reason the command line cannot be used.
std::optional<Failure> parseCommandLine (int argc, char** argv, Options& options)
{
    juce::StringArray positional;

    const auto bad = [] (const juce::String& message) { return Failure { message, badCommandLine }; };

    for (int i = 1; i < argc; ++i)
    {
        juce::String arg = juce::String::fromUTF8 (argv[i]);

        if (arg == "--help" || arg == "-h")
        {
            options.help = true;
            continue;
        }

        if (arg == "--float")
        {
            options.floatOutput = true;
            continue;
        }

        if (arg.startsWith ("--float="))
            return bad ("--float takes no value");

        if (! arg.startsWith ("--"))
        {
            positional.add (arg);
            continue;
        }

        // Both "--block 256" and "--block=256".
        const bool inlineValue = arg.containsChar ('=');
        const auto value = inlineValue ? arg.fromFirstOccurrenceOf ("=", false, false)
                                       : (i + 1 < argc ? juce::String::fromUTF8 (argv[i + 1]) : juce::String());
        arg = arg.upToFirstOccurrenceOf ("=", false, false);

        if (! juce::StringArray { "--plugin", "--preset", "--param", "--block", "--midi" }.contains (arg))
            return bad ("unknown option '" + arg + "'");

        if (! inlineValue && i + 1 >= argc)
            return bad (arg + " needs a value");

        if (! inlineValue)
            ++i;

        if (arg == "--plugin")
        {
            options.plugin = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }
        else if (arg == "--preset")
        {
            const int count = (int) getFactoryPresets().size();

            if (! parseInt (value, 0, count - 1, options.preset))
                return bad ("--preset takes a factory preset number 0.." + juce::String (count - 1)
                            + ", not '" + value + "'");
        }
        else if (arg == "--param")
        {
            const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();

            if (! value.containsChar ('=') || id.isEmpty())
                return bad ("--param takes ID=VALUE, not '" + value + "'");

            options.parameterIds.add (id);
            options.parameterValues.add (value.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--block")
        {
            if (! parseInt (value, 1, 65536, options.blockSize))
                return bad ("--block takes a block size 1..65536, not '" + value + "'");
        }
        else if (arg == "--midi")
        {
            const auto tokens = juce::StringArray::fromTokens (value, ",", "");

            for (const auto& token : tokens)
            {
                int note = 0;

                if (! parseInt (token, 0, 127, note))
                    return bad ("--midi takes note numbers 0..127 separated by commas, not '" + value + "'");

                options.notes.addIfNotAlreadyThere (note);
            }

            if (tokens.isEmpty())
                return bad ("--midi needs at least one note");
        }
    }

    if (options.help)
        return std::nullopt;

    if (positional.size() != 2)
        return bad ("expected INPUT.wav and OUTPUT.wav (see --help)");

    options.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);

    if (options.input == options.output)
        return bad ("OUTPUT must differ from INPUT");

    return std::nullopt;
}

//==============================================================================
// Where a WAV file's sample data lies according to its RIFF (or RF64) chunks, read the way
// JUCE's reader walks them: the reader trusts the data chunk's length without comparing it
// with the file or with the RIFF chunk around it.
struct WavLayout
{
    bool found = false;
    juce::int64 dataStart = 0;
    juce::int64 containerEnd = 0;   // the end of the RIFF chunk, as its header gives it
    juce::int64 fileSize = 0;
};

WavLayout readWavLayout (const juce::File& file)
{
    WavLayout layout;
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return layout;

    layout.fileSize = in.getTotalLength();

    char id[4] = {};
    const auto readId = [&] { return in.read (id, 4) == 4; };
    const auto is = [&] (const char* name) { return std::memcmp (id, name, 4) == 0; };

    if (! readId() || ! (is ("RIFF") || is ("RF64")))
        return layout;

    const bool rf64 = is ("RF64");
    layout.containerEnd = 8 + (juce::int64) (juce::uint32) in.readInt();

    if (! readId() || ! is ("WAVE"))
        return layout;

    if (rf64)
    {
        if (! readId() || ! is ("ds64"))
            return layout;

        const auto length = (juce::uint32) in.readInt();
        const auto next = in.getPosition() + length + (length & 1);
        layout.containerEnd = 8 + juce::jlimit ((juce::int64) 0, (juce::int64) 1 << 62, (juce::int64) in.readInt64());
        in.setPosition (next);
    }

    while (in.getPosition() < layout.containerEnd && in.getPosition() + 8 <= layout.fileSize)
    {
        if (! readId())
            break;

        const auto length = (juce::uint32) in.readInt();

        if (is ("data"))
        {
            layout.found = true;
            layout.dataStart = in.getPosition();
            break;
        }

        in.setPosition (in.getPosition() + length + (length & 1));
    }

    return layout;
}

// The file behind a path, symlinks followed: the same device and inode is the same file,
// whatever the path says.
std::optional<struct stat> identity (const juce::File& file)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    return info;
}

// OUTPUT is replaced by renaming a finished file over it, which would as well replace a
// directory, a device or INPUT itself: it must be absent or a regular file other than INPUT.
// A symlink is followed, so the file it names is the one written.
std::optional<Failure> checkOutput (const juce::File& input, juce::File& output)
{
    const auto out = identity (output);

    if (! out)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;

        return Failure { "cannot use " + output.getFullPathName() + ": " + juce::String (std::strerror (errno)), badCommandLine };
    }

    if (! S_ISREG (out->st_mode))
        return Failure { output.getFullPathName() + " is not a regular file; OUTPUT must be a new or a regular file",
                         badCommandLine };

#ifdef _WIN32
    // Windows' stat reports no inode: the resolved full paths stand for the files there.
    output = output.getLinkedTarget();
    const bool sameFile = input.getLinkedTarget().getFullPathName().equalsIgnoreCase (output.getFullPathName());
#else
    const auto in = identity (input);
    const bool sameFile = in && in->st_dev == out->st_dev && in->st_ino == out->st_ino;
#endif

    if (sameFile)
        return Failure { output.getFullPathName() + " is the input file itself; OUTPUT must differ from INPUT",
                         badCommandLine };

#ifndef _WIN32
    char resolved[PATH_MAX];

    if (::realpath (output.getFullPathName().toRawUTF8(), resolved) != nullptr)
        output = juce::File (juce::String::fromUTF8 (resolved));
#endif

    return std::nullopt;
}

//==============================================================================
// The VST3 parameter ID that JUCE's wrapper derives from a parameter's string ID.
juce::String vst3ParameterId (const juce::String& id)
{
    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    const auto wanted = vst3ParameterId (id);

    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == wanted)
                return p;

    return nullptr;
}

// Sets a parameter to a value in its own units, as a host's value entry does: a switch or a
// choice takes its index; a continuous value goes through the plug-in's own text entry,
// which applies the parameter's range, skew and step.
std::optional<Failure> setParameter (juce::AudioPluginInstance& plugin, const juce::String& id,
                                     const juce::String& valueText)
{
    auto* p = findParameter (plugin, id);

    if (p == nullptr)
        return Failure { "unknown parameter '" + id + "'" };

    double value = 0.0;

    if (! parseNumber (valueText, value))
        return Failure { id + " takes a number, not '" + valueText + "'" };

    if (p->isDiscrete())
    {
        const int last = p->getNumSteps() - 1;

        if (value != std::floor (value) || value < 0.0 || value > last)
            return Failure { id + " takes an index 0.." + juce::String (last) + ", not '" + valueText + "'" };

        p->setValue ((float) (value / last));
        return std::nullopt;
    }

    const auto lowest = p->getText (0.0f, 64);
    const auto highest = p->getText (1.0f, 64);

    if (value < lowest.getDoubleValue() || value > highest.getDoubleValue())
        return Failure { id + " must lie within " + lowest + " .. " + highest + ", not '" + valueText + "'" };

    p->setValue (p->getValueForText (juce::String (value, 6)));
    return std::nullopt;
}

// The preset menu's 25 writes, in its order. A preset leaves probability, mutation, bypass
// and latencyMode alone.
std::optional<Failure> applyPreset (juce::AudioPluginInstance& plugin, int index)
{
    const auto& p = getFactoryPresets()[(size_t) index];
    namespace P = ParamIDs;

    const std::pair<const char*, double> writes[] = {
        { P::threshold, p.thresholdDb }, { P::sensitivity, p.sensitivity },
        { P::minInterval, p.minIntervalMs }, { P::loHz, p.loHz }, { P::hiHz, p.hiHz },
        { P::dynamics, p.dynamics }, { P::rsLoHz, 20.0 }, { P::rsHiHz, 20000.0 },
        { P::vsLoHz, 20.0 }, { P::vsHiHz, 20000.0 }, { P::knee, 0.0 }, { P::rsMode, 0.0 },
        { P::rsColor, 0.0 }, { P::rsHarmony, 0.0 }, { P::rsEnable, p.rsEnable ? 1.0 : 0.0 },
        { P::rsPreset, p.rsPreset }, { P::rsLength, p.rsLengthMs }, { P::rsReverb, p.rsReverb },
        { P::rsMix, p.rsMix }, { P::vsEnable, p.vsEnable ? 1.0 : 0.0 }, { P::vsPreset, p.vsPreset },
        { P::vsLength, p.vsLengthMs }, { P::vsIntensity, p.vsIntensity }, { P::vsMix, p.vsMix },
        { P::outputGain, p.outputGainDb },
    };

    for (const auto& [id, value] : writes)
        if (auto failure = setParameter (plugin, id, juce::String (value, 6)))
            return failure;

    return std::nullopt;
}

//==============================================================================
// Until an editor ties the plug-in to the host's run loop, the plug-in announces its
// latency from a thread of its own, and the host hears it through its message loop. A busy
// machine can hold that up for a while; the wait ends as soon as it has come.
int waitForLatency (juce::AudioPluginInstance& plugin)
{
    const auto end = juce::Time::getMillisecondCounter() + 10000;

    while (plugin.getLatencySamples() == 0 && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    return plugin.getLatencySamples();
}

// What a 24-bit file cannot hold: samples beyond full scale, which its writer clips.
class FullScaleWatch
{
public:
    void add (const juce::AudioBuffer<float>& block, int numSamples)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            const float* samples = block.getReadPointer (c);

            for (int i = 0; i < numSamples; ++i)
            {
                const float magnitude = std::abs (samples[i]);
                peak = juce::jmax (peak, magnitude);
                beyond += magnitude > 1.0f ? 1 : 0;
            }
        }

        total += (juce::int64) block.getNumChannels() * numSamples;
    }

    // One line when any sample lay beyond full scale: how many (of all channels' samples) and
    // the peak, and whether the file clipped them.
    void report (bool floatOutput) const
    {
        if (beyond == 0)
            return;

        const auto counted = juce::String (beyond) + " of " + juce::String (total) + " samples";
        const auto peakText = "peak +" + juce::String (juce::Decibels::gainToDecibels (peak), 1) + " dBFS";

        if (floatOutput)
            std::cerr << "orbo-render: " << counted << " lie beyond full scale (" << peakText
                      << "); the float file keeps them" << std::endl;
        else
            std::cerr << "orbo-render: warning: " << counted << " clipped at full scale (" << peakText
                      << "); --float keeps them" << std::endl;
    }

private:
    juce::int64 beyond = 0, total = 0;
    float peak = 0.0f;
};

class Progress
{
public:
    Progress (juce::int64 totalSamples, double sampleRate)
        : total (totalSamples), shown (totalSamples > (juce::int64) (30.0 * sampleRate))
    {
    }

    void update (juce::int64 done)
    {
        const int percent = (int) (100 * done / juce::jmax ((juce::int64) 1, total));

        if (shown && percent != last)
        {
            std::cerr << "\rorbo-render: " << percent << "%" << std::flush;
            last = percent;
        }
    }

    // Ends the progress line, so that what follows starts a line of its own.
    void finish()
    {
        if (shown && last >= 0)
            std::cerr << std::endl;

        last = -1;
    }

    ~Progress() { finish(); }

private:
    const juce::int64 total;
    const bool shown;
    int last = -1;
};

std::optional<Failure> render (Options options)
{
    if (! options.input.existsAsFile())
        return Failure { "cannot read " + options.input.getFullPathName() + ": no such file" };

    if (auto failure = checkOutput (options.input, options.output))
        return failure;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (options.input.createInputStream().release(), true));

    if (reader == nullptr)
        return Failure { "cannot read " + options.input.getFullPathName() + " as a WAV file" };

    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;
    juce::int64 inputLength = reader->lengthInSamples;

    if (channels != 1 && channels != 2)
        return Failure { options.input.getFileName() + " has " + juce::String (channels)
                         + " channels; only mono and stereo are supported" };

    // Every buffer in the plug-in is sized from the rate.
    if (! (rate >= lowestSampleRate && rate <= highestSampleRate))
        return Failure { options.input.getFileName() + " runs at "
                         + (std::abs (rate) < 1.0e15 ? juce::String ((juce::int64) rate) : juce::String (rate))
                         + " Hz; orbo-render takes "
                         + juce::String (lowestSampleRate, 0) + ".." + juce::String (highestSampleRate, 0) + " Hz",
                         badCommandLine };

    const auto bytesPerFrame = (juce::int64) channels * (juce::int64) reader->bitsPerSample / 8;

    if (const auto layout = readWavLayout (options.input); layout.found && bytesPerFrame > 0)
    {
        // The RIFF chunk may end one pad byte short of odd-sized data.
        const auto inContainer = (layout.containerEnd + 1 - layout.dataStart) / bytesPerFrame;
        const auto held = juce::jmax ((juce::int64) 0, (layout.fileSize - layout.dataStart) / bytesPerFrame);

        // A header whose data runs past its own RIFF chunk is damaged, not cut short.
        if (inputLength > inContainer)
            return Failure { options.input.getFileName() + " claims " + juce::String (inputLength)
                             + " samples, more than its RIFF chunk holds; the header is damaged",
                             badCommandLine };

        if (held < inputLength)
        {
            std::cerr << "orbo-render: warning: " << options.input.getFileName() << " is cut short: its header gives "
                      << inputLength << " samples, the file holds " << held << "; rendering those" << std::endl;
            inputLength = held;
        }
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, vst3ModuleFile (options.plugin).getFullPathName());

    if (found.isEmpty())
        return Failure { "no VST3 plug-in found in " + options.plugin.getFullPathName() };

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], rate, options.blockSize, error);

    if (plugin == nullptr)
        return Failure { "cannot load " + options.plugin.getFullPathName() + ": " + error };

    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);

    if (! plugin->setBusesLayout (layout))
        return Failure { "the plug-in refuses " + set.getDescription() + " in and out" };

    if (options.preset >= 0)
        if (auto failure = applyPreset (*plugin, options.preset))
            return failure;

    for (int i = 0; i < options.parameterIds.size(); ++i)
        if (auto failure = setParameter (*plugin, options.parameterIds[i], options.parameterValues[i]))
            return failure;

    // An export, as a DAW's bounce runs it.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (rate, options.blockSize);
    const int latency = waitForLatency (*plugin);
    const double tail = plugin->getTailLengthSeconds();
    const auto tailSamples = std::isfinite (tail) && tail > 0.0 ? (juce::int64) std::llround (tail * rate) : 0;
    const juce::int64 total = inputLength + latency + tailSamples;

    // Declared before the writer, so that the writer closes before an unfinished file goes.
    juce::TemporaryFile temp (options.output);
    std::unique_ptr<juce::AudioFormatWriter> writer;

    if (auto stream = temp.getFile().createOutputStream())
    {
        writer.reset (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                           options.floatOutput ? 32 : 24, {}, 0));

        if (writer != nullptr)
            stream.release();
    }

    if (writer == nullptr)
        return Failure { "cannot write " + options.output.getFullPathName() };

    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;
    FullScaleWatch fullScale;
    Progress progress (total, rate);

    for (juce::int64 position = 0; position < total; position += options.blockSize)
    {
        const int n = (int) juce::jmin ((juce::int64) options.blockSize, total - position);
        const int fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, inputLength - position);

        block.setSize (channels, n, false, false, true);
        block.clear();

        if (fromInput > 0 && ! reader->read (&block, 0, fromInput, position, true, channels > 1))
            return Failure { "reading " + options.input.getFullPathName() + " failed" };

        midi.clear();

        if (position == 0)
            for (const int note : options.notes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        plugin->processBlock (block, midi);
        fullScale.add (block, n);

        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return Failure { "writing " + options.output.getFullPathName() + " failed" };

        progress.update (position + n);
    }

    plugin->releaseResources();

    if (! writer->flush())
        return Failure { "writing " + options.output.getFullPathName() + " failed" };

    writer.reset();

    if (! temp.overwriteTargetFileWithTemporary())
        return Failure { "cannot write " + options.output.getFullPathName() };

    progress.finish();
    fullScale.report (options.floatOutput);
    return std::nullopt;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    auto failure = parseCommandLine (argc, argv, options);

    if (! failure && options.help)
    {
        std::cout << usage;
        return 0;
    }

    if (! failure)
    {
        juce::ScopedJuceInitialiser_GUI juce;
        failure = render (options);
    }

    if (failure)
    {
        std::cerr << "orbo-render: " << failure->message << std::endl;
        return failure->exitCode;
    }

    return 0;
}
