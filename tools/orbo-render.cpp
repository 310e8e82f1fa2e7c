// Renders a WAV file through the built Orbo.vst3, hosted through JUCE's VST3 hosting the way
// a DAW hosts it: the plug-in sees only what a host can send it.
//
//   orbo-render [options] INPUT.wav OUTPUT.wav
//
// The output keeps the plug-in's delay: it is the input's length plus the latency plus the
// tail, so nothing is cut. It is written next to OUTPUT under a temporary name and renamed
// only once complete. OUTPUT must be absent or a regular file other than INPUT.

#include "engine/FactoryPresetState.h"
#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"
#include "tools/Vst3ModuleFile.h"
#include "tools/Vst3PluginState.h"
#include "tools/WavInput.h"
#include "tools/WavOutput.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <variant>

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
    "  --preset N           start from factory preset N as the editor's preset menu applies it,\n"
    "                       its drawn curves included\n"
    "  --param ID=VALUE     set a parameter after any preset, in its own units: threshold=-30,\n"
    "                       a choice or switch by index (rsMode=1, bypass=1); repeatable\n"
    "  --block N            block size in samples, 1..65536 (default 512)\n"
    "  --midi NOTE[,NOTE]   MIDI notes (0..127) held for the whole file\n"
    "  --float              write 32-bit float samples, which keep what lies beyond full scale\n"
    "  --help               show this text\n"
    "\n"
    "INPUT must run at 8000..384000 Hz and hold integer (PCM, up to 32 bits) or float samples.\n"
    "A file cut short (its header promising more samples than it holds) is rendered as far as\n"
    "it goes, with a warning; so is a file whose header leaves its length open (streaming).\n"
    "Samples in INPUT or the render that are not finite (NaN, infinity) are counted and\n"
    "located in a warning; a 24-bit file holds NaN as 0 and an infinity as full scale.\n"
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

bool isParameterId (const juce::String& id)
{
    return std::any_of (std::begin (ParamIDs::all), std::end (ParamIDs::all),
                        [&] (const char* known) { return id == known; });
}

juce::String unknownParameter (const juce::String& id)
{
    return "unknown parameter '" + id + "'; orbo-render --help lists them";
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

            if (! isParameterId (id))
                return bad (unknownParameter (id));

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
// The file behind a path, symlinks followed: the same device and inode is the same file,
// whatever the path says.
std::optional<struct stat> identity (const juce::File& file)
{
    struct stat info {};

    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    return info;
}

// The path with its symlinks followed as far as they lead, also to a file that does not yet
// exist (a dangling link), as writing through the path would; empty after too many links.
std::optional<juce::File> followLinks (juce::File file)
{
    for (int links = 0; links < 40; ++links)
    {
        if (! file.isSymbolicLink())
            return file;

        // An absolute target replaces the path; a relative one is taken from the link's folder.
        file = file.getParentDirectory().getChildFile (file.getNativeLinkedTarget());
    }

    return std::nullopt;
}

// OUTPUT is replaced by renaming a finished file over it, which would as well replace a
// directory, a device or INPUT itself: it must be absent or a regular file other than INPUT,
// in a folder that exists. A symlink is followed, a dangling one too, so the file it names is
// the one written and the link stays: the same as for a link to an existing file, and no
// render ever replaces a link with a file of its own.
std::optional<Failure> checkOutput (const juce::File& input, juce::File& output)
{
    const auto unusable = [&] (const juce::String& why) { return Failure { why, badCommandLine }; };
    const auto followed = followLinks (output);

    if (! followed)
        return unusable ("cannot use " + output.getFullPathName() + ": too many levels of symbolic links");

    const auto out = identity (*followed);

    if (! out)
    {
        if (errno != ENOENT && errno != ENOTDIR)
            return unusable ("cannot use " + output.getFullPathName() + ": " + juce::String (std::strerror (errno)));

        const auto folder = followed->getParentDirectory();

        if (! folder.isDirectory())
            return unusable ("cannot write " + output.getFullPathName() + ": the folder " + folder.getFullPathName()
                             + " does not exist");

        if (! folder.hasWriteAccess())
            return unusable ("cannot write " + output.getFullPathName() + ": the folder " + folder.getFullPathName()
                             + " is not writable");

        output = *followed;
        return std::nullopt;
    }

    if (! S_ISREG (out->st_mode))
        return unusable (output.getFullPathName() + " is not a regular file; OUTPUT must be a new or a regular file");

#ifdef _WIN32
    // Windows' stat reports no inode: the resolved full paths stand for the files there.
    output = *followed;
    const bool sameFile = input.getLinkedTarget().getFullPathName().equalsIgnoreCase (output.getFullPathName());
#else
    const auto in = identity (input);
    const bool sameFile = in && in->st_dev == out->st_dev && in->st_ino == out->st_ino;
#endif

    if (sameFile)
        return unusable (output.getFullPathName() + " is the input file itself; OUTPUT must differ from INPUT");

#ifndef _WIN32
    char resolved[PATH_MAX];

    if (::realpath (followed->getFullPathName().toRawUTF8(), resolved) != nullptr)
        output = juce::File (juce::String::fromUTF8 (resolved));
    else
        output = *followed;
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
// which applies the parameter's range, skew and step. A value the parameter cannot take is
// a bad command line.
std::optional<Failure> setParameter (juce::AudioPluginInstance& plugin, const juce::String& id,
                                     const juce::String& valueText)
{
    const auto bad = [] (const juce::String& message) { return Failure { message, badCommandLine }; };
    auto* p = findParameter (plugin, id);

    if (p == nullptr)
        return bad (unknownParameter (id));

    double value = 0.0;

    if (! parseNumber (valueText, value))
        return bad (id + " takes a number, not '" + valueText + "'");

    if (p->isDiscrete())
    {
        const int last = p->getNumSteps() - 1;

        if (value != std::floor (value) || value < 0.0 || value > last)
            return bad (id + " takes an index 0.." + juce::String (last) + ", not '" + valueText + "'");

        p->setValue ((float) (value / last));
        return std::nullopt;
    }

    const auto lowest = p->getText (0.0f, 64);
    const auto highest = p->getText (1.0f, 64);

    if (value < lowest.getDoubleValue() || value > highest.getDoubleValue())
        return bad (id + " must lie within " + lowest + " .. " + highest + ", not '" + valueText + "'");

    p->setValue (p->getValueForText (juce::String (value, 6)));
    return std::nullopt;
}

// The preset as the editor's menu applies it: its parameter writes in the menu's order, then
// its curves, which only a saved state carries from a host to the plug-in.
std::optional<Failure> applyPreset (juce::AudioPluginInstance& plugin, int index)
{
    const auto& preset = getFactoryPresets()[(size_t) index];

    for (const auto& write : factoryPresetWrites (preset))
        if (auto failure = setParameter (plugin, write.parameterId, juce::String (write.value, 6)))
            return failure;

    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    const auto edited = withEditedPluginState (saved, [&] (juce::XmlElement& state) { putFactoryPresetCurves (state, preset); });

    if (edited.isEmpty())
        return Failure { "the plug-in's saved state holds no block of Orbo's; cannot load preset " + juce::String (index) };

    plugin.setStateInformation (edited.getData(), (int) edited.getSize());
    return std::nullopt;
}

//==============================================================================
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double rate, int blockSize,
                                                       juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, vst3ModuleFile (bundle).getFullPathName());

    if (found.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    auto plugin = format.createInstanceFromDescription (*found[0], rate, blockSize, error);

    if (plugin == nullptr)
        error = "cannot load " + bundle.getFullPathName() + ": " + error;

    return plugin;
}

// The parameters as the plug-in itself describes them (its IDs, ranges and choices) with the
// engine's units, and the factory presets, for --help.
juce::String parameterHelp (juce::AudioPluginInstance& plugin)
{
    juce::String text ("parameters (--param ID=VALUE; a choice or switch by its index):\n");

    for (const char* id : ParamIDs::all)
    {
        auto* p = findParameter (plugin, id);

        if (p == nullptr)
            continue;

        juce::String values;

        if (p->isDiscrete())
        {
            juce::StringArray choices;
            const int last = p->getNumSteps() - 1;

            for (int k = 0; k <= last; ++k)
                choices.add (juce::String (k) + " " + p->getText ((float) k / (float) last, 64));

            values = choices.joinIntoString (", ");
        }
        else
        {
            const juce::String unit (ParamIDs::unit (id));
            const auto withUnit = unit.isEmpty() ? juce::String() : " " + unit;
            values = p->getText (0.0f, 64) + " .. " + p->getText (1.0f, 64) + withUnit;
        }

        text << "  " << juce::String (id).paddedRight (' ', 13) << " " << p->getName (64) << ": " << values
             << " (default " << p->getText (p->getDefaultValue(), 64) << ")\n";
    }

    text << "\nfactory presets (--preset N):\n";
    const auto& presets = getFactoryPresets();

    for (size_t n = 0; n < presets.size(); ++n)
        text << "  " << (int) n << " " << presets[n].name << "\n";

    return text;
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

juce::String atTime (juce::int64 frame, double rate)
{
    return juce::String ((double) frame / rate, 3) + " s (frame " + juce::String (frame) + ")";
}

// Samples that are not finite numbers (NaN, infinity): how many, and where the first and the
// last lie.
class NonFiniteWatch
{
public:
    void add (const juce::AudioBuffer<float>& block, int numSamples, juce::int64 position)
    {
        for (int c = 0; c < block.getNumChannels(); ++c)
        {
            const float* samples = block.getReadPointer (c);

            for (int i = 0; i < numSamples; ++i)
            {
                if (std::isfinite (samples[i]))
                    continue;

                first = count == 0 ? position + i : juce::jmin (first, position + i);
                last = juce::jmax (last, position + i);
                ++count;
            }
        }

        total += (juce::int64) block.getNumChannels() * numSamples;
    }

    // "N of M <what> samples (all channels) are NaN or infinite, from … to …", or nothing.
    juce::String describe (const juce::String& what, double rate) const
    {
        if (count == 0)
            return {};

        return juce::String (count) + " of " + juce::String (total) + " " + what
               + " samples (all channels) are NaN or infinite, " + (first == last ? "at " + atTime (first, rate)
                                                                                   : "from " + atTime (first, rate) + " to " + atTime (last, rate));
    }

private:
    juce::int64 count = 0, total = 0, first = 0, last = 0;
};

// What a 24-bit file cannot hold: finite samples beyond full scale, which it clips.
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

                if (magnitude > 1.0f && std::isfinite (magnitude))
                {
                    peak = juce::jmax (peak, magnitude);
                    ++beyond;
                }
            }
        }

        total += (juce::int64) block.getNumChannels() * numSamples;
    }

    // One line when any sample lay beyond full scale: how many of the samples of all channels
    // (not frames) and the peak, and whether the file clipped them.
    void report (bool floatOutput) const
    {
        if (beyond == 0)
            return;

        const auto counted = juce::String (beyond) + " of " + juce::String (total) + " samples (all channels)";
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

// INPUT opened and checked: a mono or stereo file at a rate the plug-in takes.
std::variant<std::unique_ptr<WavInput>, Failure> openInput (const juce::File& file)
{
    const auto unusable = [] (const juce::String& why) { return Failure { why, badCommandLine }; };

    if (! file.exists())
        return unusable ("cannot read " + file.getFullPathName() + ": no such file");

    if (file.isDirectory())
        return unusable ("cannot read " + file.getFullPathName() + ": it is a folder");

    auto opened = WavInput::open (file);

    if (auto* why = std::get_if<juce::String> (&opened))
        return unusable (*why);

    auto input = std::move (std::get<std::unique_ptr<WavInput>> (opened));
    const auto& f = input->format();

    if (f.channels != 1 && f.channels != 2)
        return unusable (file.getFileName() + " has " + juce::String (f.channels)
                         + " channels; only mono and stereo are supported");

    // Every buffer in the plug-in is sized from the rate.
    if (! (f.sampleRate >= lowestSampleRate && f.sampleRate <= highestSampleRate))
        return unusable (file.getFileName() + " runs at " + juce::String ((juce::int64) f.sampleRate)
                         + " Hz; orbo-render takes " + juce::String (lowestSampleRate, 0) + ".."
                         + juce::String (highestSampleRate, 0) + " Hz");

    return input;
}

std::optional<Failure> render (Options options)
{
    auto opened = openInput (options.input);

    if (auto* failure = std::get_if<Failure> (&opened))
        return *failure;

    auto& reader = *std::get<std::unique_ptr<WavInput>> (opened);
    const auto& format = reader.format();
    const int channels = format.channels;
    const double rate = format.sampleRate;
    const juce::int64 inputLength = format.frames;

    if (auto failure = checkOutput (options.input, options.output))
        return failure;

    juce::String error;
    auto plugin = loadPlugin (options.plugin, rate, options.blockSize, error);

    if (plugin == nullptr)
        return Failure { error };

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

    if (format.framesInHeader > inputLength)
        std::cerr << "orbo-render: warning: " << options.input.getFileName() << " is cut short: its header gives "
                  << format.framesInHeader << " samples, the file holds " << inputLength << "; rendering those" << std::endl;

    // An export, as a DAW's bounce runs it.
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (rate, options.blockSize);
    const int latency = waitForLatency (*plugin);
    const double tail = plugin->getTailLengthSeconds();
    const auto tailSamples = std::isfinite (tail) && tail > 0.0 ? (juce::int64) std::llround (tail * rate) : 0;
    const juce::int64 total = inputLength + latency + tailSamples;

    // Declared before the writer, so that the writer closes before an unfinished file goes.
    juce::TemporaryFile temp (options.output);
    auto writer = WavOutput::create (temp.getFile(), rate, channels, options.floatOutput);

    if (writer == nullptr)
        return Failure { "cannot write " + options.output.getFullPathName() };

    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;
    NonFiniteWatch nonFiniteInput, nonFiniteOutput;
    FullScaleWatch fullScale;
    Progress progress (total, rate);

    for (juce::int64 position = 0; position < total; position += options.blockSize)
    {
        const int n = (int) juce::jmin ((juce::int64) options.blockSize, total - position);
        const int fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, inputLength - position);

        block.setSize (channels, n, false, false, true);
        block.clear();

        if (! reader.read (block, position, fromInput))
            return Failure { "reading " + options.input.getFullPathName() + " failed" };

        nonFiniteInput.add (block, fromInput, position);
        midi.clear();

        if (position == 0)
            for (const int note : options.notes)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

        plugin->processBlock (block, midi);
        nonFiniteOutput.add (block, n, position);
        fullScale.add (block, n);

        if (! writer->write (block, n))
            return Failure { "writing " + options.output.getFullPathName() + " failed" };

        progress.update (position + n);
    }

    plugin->releaseResources();

    if (! writer->finish())
        return Failure { "writing " + options.output.getFullPathName() + " failed" };

    writer.reset();

    if (! temp.overwriteTargetFileWithTemporary())
        return Failure { "cannot write " + options.output.getFullPathName() };

    progress.finish();

    if (const auto text = nonFiniteInput.describe ("input", rate); text.isNotEmpty())
        std::cerr << "orbo-render: warning: " << text << std::endl;

    if (const auto text = nonFiniteOutput.describe ("output", rate); text.isNotEmpty())
        std::cerr << "orbo-render: warning: " << text
                  << (options.floatOutput ? "; the float file keeps them" : "; the 24-bit file holds NaN as 0 and infinity as full scale")
                  << std::endl;

    fullScale.report (options.floatOutput);
    return std::nullopt;
}

// The usage, then what the plug-in offers, read from it.
void printHelp (const Options& options)
{
    std::cout << usage << std::endl;

    juce::String error;

    if (auto plugin = loadPlugin (options.plugin, 48000.0, 512, error))
        std::cout << parameterHelp (*plugin);
    else
        std::cout << "The parameters and presets are read from the plug-in, which did not load: " << error << std::endl;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;

    auto failure = parseCommandLine (argc, argv, options);

    if (! failure)
    {
        juce::ScopedJuceInitialiser_GUI juce;

        if (options.help)
        {
            printHelp (options);
            return 0;
        }

        failure = render (options);
    }

    if (failure)
    {
        std::cerr << "orbo-render: " << failure->message << std::endl;
        return failure->exitCode;
    }

    return 0;
}
