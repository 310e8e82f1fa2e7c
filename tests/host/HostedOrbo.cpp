/*
 * Hosts the built VST3 bundle through JUCE's plug-in hosting for the tests. One cached scan yields
 * the bundle's description. load() makes fresh instances from that description, and each wrapper
 * then sets parameters by text, edits and restores saved state, and reaches the raw VST3
 * processor. It also cuts an input buffer into host-sized blocks of audio and MIDI. Load failures
 * land in a file-wide string that loadError() returns. The free helpers build impulse inputs,
 * render through a fresh instance (load, channels, settings, prepare, process, in that order),
 * delay buffers and compare them sample by sample.
 */
#include "HostedOrbo.h"

#include "tools/Vst3ModuleFile.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

namespace
{
// The outcome of the scan: a description when exactly one plug-in type is found, otherwise an
// error text.
struct Scan
{
    std::unique_ptr<juce::PluginDescription> description;
    juce::String error;
};

// One scan per run: loading the module again for every instance gains nothing.
const Scan& scan()
{
    // A function-local static, so the scan runs on the first call only; description() and every
    // later load() reuse its result, a failed scan's error included.
    static const Scan result = []
    {
        Scan s;
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, vst3ModuleFile (juce::File (ORBO_VST3_BUNDLE)).getFullPathName());

        // Zero or several types both count as failure, and the error gives the count, for example
        // "found 0 plug-ins".
        if (found.size() == 1)
            s.description = std::make_unique<juce::PluginDescription> (*found[0]);
        else
            s.error = "scanning " + juce::String (ORBO_VST3_BUNDLE) + " found "
                      + juce::String (found.size()) + " plug-ins";

        return s;
    }();

    return result;
}

// Written only on load()'s two failure paths and not cleared by a successful load.
juce::String lastLoadError;
} // namespace

//==============================================================================
HostedOrbo::HostedOrbo (std::unique_ptr<juce::AudioPluginInstance> p, double sampleRate, int blockSize)
    : instance (std::move (p)), rate (sampleRate), maxBlock (blockSize)
{
}

// Releases the instance's resources before the unique_ptr destroys it; this also runs when
// prepare() was never called.
HostedOrbo::~HostedOrbo()
{
    instance->releaseResources();
}

const juce::PluginDescription* HostedOrbo::description()
{
    return scan().description.get();
}

juce::String HostedOrbo::loadError()
{
    return lastLoadError;
}

// The constructor is private, so this is the only way to get a HostedOrbo. A missing description
// and a failed instantiation both store their message in lastLoadError and return null.
std::unique_ptr<HostedOrbo> HostedOrbo::load (double sampleRate, int blockSize)
{
    const auto* desc = description();

    if (desc == nullptr)
    {
        lastLoadError = scan().error;
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::String error;
    auto p = format.createInstanceFromDescription (*desc, sampleRate, blockSize, error);

    if (p == nullptr)
    {
        lastLoadError = "cannot create an instance: " + error;
        return nullptr;
    }

    return std::unique_ptr<HostedOrbo> (new HostedOrbo (std::move (p), sampleRate, blockSize));
}

// The host side knows a parameter only by its numeric VST3 ID, so the string ID is hashed first
// and compared against each hosted parameter in turn. The first match wins, and parameters that
// are not HostedAudioProcessorParameter are skipped.
juce::AudioProcessorParameter* HostedOrbo::parameter (const juce::String& id) const
{
    const auto wanted = vst3ParameterId (id);

    for (auto* p : instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == wanted)
                return p;

    return nullptr;
}

void HostedOrbo::setText (const juce::String& id, const juce::String& text)
{
    auto* p = parameter (id);
    // ASSERT_NE in a void function returns from this function only: an unknown ID marks the test
    // failed, but the caller goes on running.
    ASSERT_NE (p, nullptr) << "no parameter " << id;
    p->setValue (p->getValueForText (text));
}

juce::String HostedOrbo::text (const juce::String& id) const
{
    auto* p = parameter (id);
    // An unknown ID yields a marker text instead of a failure, so a comparison against it shows
    // the ID in its message.
    return p != nullptr ? p->getText (p->getValue(), 128) : "<no parameter " + id + ">";
}

// Starts from the live state and edits its XML. Each (id, value) pair rewrites the value attribute
// of the OrboState child with that id. IDs with no matching child are skipped without notice, and
// so is a missing OrboState or CustomCurves element. The instance itself is left unchanged;
// restore() applies the result.
juce::MemoryBlock HostedOrbo::savedStateWith (const std::vector<std::pair<juce::String, float>>& values,
                                              const juce::String& rsPoints, const juce::String& vsPoints)
{
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    return withEditedPluginState (saved, [&] (juce::XmlElement& root)
    {
        if (auto* params = root.getChildByName ("OrboState"))
            for (const auto& [id, value] : values)
                if (auto* param = params->getChildByAttribute ("id", id))
                    param->setAttribute ("value", value);

        if (auto* curves = root.getChildByName ("CustomCurves"))
        {
            curves->setAttribute ("rsPoints", rsPoints);
            curves->setAttribute ("vsPoints", vsPoints);
        }
    });
}

void HostedOrbo::restore (const juce::MemoryBlock& hostState)
{
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
}

Steinberg::Vst::IAudioProcessor* HostedOrbo::vst3Processor()
{
    struct ComponentFinder : juce::ExtensionsVisitor
    {
        // JUCE hands out the raw component only through this visitor, and only for a VST3
        // instance; for any other instance the callback never runs and component stays null.
        void visitVST3Client (const VST3Client& client) override
        {
            component = static_cast<Steinberg::Vst::IComponent*> (client.getIComponentPtr());
        }

        Steinberg::Vst::IComponent* component = nullptr;
    } finder;

    instance->getExtensions (finder);

    if (finder.component == nullptr)
        return nullptr;

    Steinberg::Vst::IAudioProcessor* processor = nullptr;

    // A successful queryInterface adds a reference, which is dropped just below.
    if (finder.component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor) != Steinberg::kResultOk)
        return nullptr;

    // The instance holds the component, and with it this interface, for its whole life.
    processor->release();
    return processor;
}

bool HostedOrbo::setChannels (int channels)
{
    // 1 gives mono and 2 stereo; the same set goes on the single input bus and the single output
    // bus.
    const auto set = juce::AudioChannelSet::canonicalChannelSet (channels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return instance->setBusesLayout (layout);
}

void HostedOrbo::prepare()
{
    // Uses the rate and maximum block size fixed at load(); process() never hands over a longer
    // block.
    instance->prepareToPlay (rate, maxBlock);
}

bool HostedOrbo::waitForLatency (int samples, int timeoutMs)
{
    // Requires equality: a latency that differs in either direction counts as a miss until it
    // changes.
    return runMessageLoopUntil ([&] { return instance->getLatencySamples() == samples; }, timeoutMs);
}

juce::AudioBuffer<float> HostedOrbo::process (const juce::AudioBuffer<float>& input, bool bypassed)
{
    // A single size of maxBlock, so every block is full except possibly the last.
    return process (input, std::vector<int> { maxBlock }, bypassed);
}

juce::AudioBuffer<float> HostedOrbo::process (const juce::AudioBuffer<float>& input,
                                              const std::vector<int>& blockSizes, bool bypassed)
{
    return process (input, blockSizes, bypassed, {});
}

juce::AudioBuffer<float> HostedOrbo::process (const juce::AudioBuffer<float>& input,
                                              const std::vector<int>& blockSizes, const juce::MidiBuffer& midi)
{
    return process (input, blockSizes, false, midi);
}

juce::AudioBuffer<float> HostedOrbo::process (const juce::AudioBuffer<float>& input, const std::vector<int>& blockSizes,
                                              bool bypassed, const juce::MidiBuffer& streamMidi)
{
    const int channels = input.getNumChannels();
    const int total = input.getNumSamples();

    juce::AudioBuffer<float> output (channels, total);
    // Allocated once at maxBlock; the setSize call below passes avoidReallocating, so shrinking it
    // for each block keeps the same storage.
    juce::AudioBuffer<float> block (channels, maxBlock);
    juce::MidiBuffer midi;

    for (int start = 0, k = 0, n = 0; start < total; start += n, ++k)
    {
        // Example with 1000 samples, maxBlock 512 and sizes {300, 700}: block 0 gets 300, block 1
        // has 700 clamped to 512, and block 2 gets min(300, 188) = 188. Sizes below 1 become 1, so
        // the loop always advances.
        n = juce::jmin (juce::jlimit (1, maxBlock, blockSizes[(size_t) k % blockSizes.size()]), total - start);
        block.setSize (channels, n, false, false, true);

        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input, c, start, n);

        midi.clear();
        // Takes the events in [start, start + n) and shifts them by -start. An event at input
        // sample 700 in a block starting at 300 therefore arrives at position 400.
        midi.addEvents (streamMidi, start, n, -start);

        if (bypassed)
            instance->processBlockBypassed (block, midi);
        else
            instance->processBlock (block, midi);

        // The plug-in works on block in place, so its output is copied back to the block's span.
        for (int c = 0; c < channels; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }

    return output;
}

//==============================================================================
//==============================================================================
juce::String vst3ParameterId (const juce::String& id)
{
    // The wrapper hashes the ID and clears the top bit, which some hosts read as a sign.
    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}

// Channel c gets its impulse at p + c with gain 1 / 2^c. Positions that run past the end are
// dropped per channel: with length 10 and p = 9, channel 0 keeps the impulse and channel 1 loses
// it.
juce::AudioBuffer<float> impulses (int channels, int length, std::initializer_list<int> positions)
{
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();

    for (int c = 0; c < channels; ++c)
        for (const int p : positions)
            if (p + c < length)
                buffer.setSample (c, p + c, 1.0f / (float) (1 << c));

    return buffer;
}

juce::AudioBuffer<float> renderThrough (const HostSettings& settings, const juce::AudioBuffer<float>& input,
                                        const std::vector<int>& blockSizes, double sampleRate, int maxBlock)
{
    auto orbo = HostedOrbo::load (sampleRate, maxBlock);
    if (orbo == nullptr)
    {
        ADD_FAILURE() << HostedOrbo::loadError();
        return {};
    }

    // A new layout is requested only for a channel count other than 2. A refused layout is a
    // non-fatal failure, and rendering still goes ahead.
    if (input.getNumChannels() != 2)
    {
        EXPECT_TRUE (orbo->setChannels (input.getNumChannels()));
    }

    for (const auto& [id, text] : settings)
        orbo->setText (id, text);

    orbo->prepare();
    return orbo->process (input, blockSizes);
}

juce::AudioBuffer<float> delayed (const juce::AudioBuffer<float>& input, int samples)
{
    juce::AudioBuffer<float> out (input.getNumChannels(), input.getNumSamples());
    out.clear();

    // With 10 samples delayed by 3, n is 7 and input samples 0..6 land on 3..9. When samples is at
    // least the length, n is not positive and the result stays silent.
    const int n = input.getNumSamples() - samples;

    for (int c = 0; c < input.getNumChannels() && n > 0; ++c)
        out.copyFrom (c, samples, input, c, 0, n);

    return out;
}

testing::AssertionResult samplesMatch (const juce::AudioBuffer<float>& actual,
                                       const juce::AudioBuffer<float>& expected,
                                       float tolerance)
{
    // A shape mismatch is reported before any samples are compared.
    if (actual.getNumChannels() != expected.getNumChannels()
        || actual.getNumSamples() != expected.getNumSamples())
        return testing::AssertionFailure()
               << actual.getNumChannels() << " x " << actual.getNumSamples() << " samples, expected "
               << expected.getNumChannels() << " x " << expected.getNumSamples();

    // Stops at the first sample beyond the tolerance, channel by channel. The default tolerance of
    // 0 demands exact equality.
    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            if (std::abs (actual.getSample (c, i) - expected.getSample (c, i)) > tolerance)
                return testing::AssertionFailure()
                       << "channel " << c << " sample " << i << " is " << actual.getSample (c, i)
                       << ", expected " << expected.getSample (c, i);

    return testing::AssertionSuccess();
}
