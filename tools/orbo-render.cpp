// Renders a WAV file through the built Orbo.vst3, hosted through JUCE's VST3 hosting the way
// a DAW hosts it: the plug-in sees only what a host can send it.
//
//   orbo-render [options] INPUT.wav OUTPUT.wav
//
// The output keeps the plug-in's delay: it is the input's length plus the latency plus the
// tail, so nothing is cut. It is written next to OUTPUT under a temporary name and renamed
// only once complete.

#include "engine/FactoryPresets.h"
#include "engine/Parameters.h"
#include "tools/Vst3ModuleFile.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>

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
    "length plus the latency plus the tail.\n"
    "\n"
    "options:\n"
    "  --plugin PATH        the Orbo.vst3 bundle (default: the one this build made)\n"
    "  --preset N           start from factory preset N (0..7); its curves stay the plug-in's\n"
    "                       templates, as an editor is needed to hand curves over\n"
    "  --param ID=VALUE     set a parameter after any preset, in its own units: threshold=-30,\n"
    "                       a choice or switch by index (rsMode=1, bypass=1); repeatable\n"
    "  --block N            block size in samples, 1..65536 (default 512)\n"
    "  --midi NOTE[,NOTE]   MIDI notes (0..127) held for the whole file\n"
    "  --help               show this text\n"
    "\n"
    "exit status: 0 done, 1 the render failed, 2 bad command line\n";

constexpr int renderFailed = 1;
constexpr int badCommandLine = 2;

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
// latency from a thread of its own, and the host hears it through its message loop.
int waitForLatency (juce::AudioPluginInstance& plugin)
{
    const auto end = juce::Time::getMillisecondCounter() + 2000;

    while (plugin.getLatencySamples() == 0 && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    return plugin.getLatencySamples();
}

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

    ~Progress()
    {
        if (shown && last >= 0)
            std::cerr << std::endl;
    }

private:
    const juce::int64 total;
    const bool shown;
    int last = -1;
};

std::optional<Failure> render (const Options& options)
{
    if (! options.input.existsAsFile())
        return Failure { "cannot read " + options.input.getFullPathName() + ": no such file" };

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (options.input.createInputStream().release(), true));

    if (reader == nullptr)
        return Failure { "cannot read " + options.input.getFullPathName() + " as a WAV file" };

    const int channels = (int) reader->numChannels;
    const double rate = reader->sampleRate;
    const juce::int64 inputLength = reader->lengthInSamples;

    if (channels != 1 && channels != 2)
        return Failure { options.input.getFileName() + " has " + juce::String (channels)
                         + " channels; only mono and stereo are supported" };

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
        writer.reset (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0));

        if (writer != nullptr)
            stream.release();
    }

    if (writer == nullptr)
        return Failure { "cannot write " + options.output.getFullPathName() };

    juce::AudioBuffer<float> block (channels, options.blockSize);
    juce::MidiBuffer midi;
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
