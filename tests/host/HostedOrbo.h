#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "support/MessageLoop.h"
#include "tools/Vst3PluginState.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Steinberg::Vst
{
class IAudioProcessor;
}

// The built bundle, loaded through JUCE's VST3 hosting as a DAW loads it: every call here
// goes through the VST3 interfaces, never into the engine directly.
class HostedOrbo
{
public:
    // A fresh instance, not yet prepared; empty when the bundle does not load (see loadError).
    static std::unique_ptr<HostedOrbo> load (double sampleRate = 48000.0, int blockSize = 512);
    static juce::String loadError();

    // The description a host's scan of the bundle gives, or null when the scan finds none.
    static const juce::PluginDescription* description();

    juce::AudioPluginInstance& plugin() noexcept { return *instance; }
    double sampleRate() const noexcept { return rate; }
    int blockSize() const noexcept { return maxBlock; }

    // The host's view of a parameter, found by its string ID; null when there is none.
    juce::AudioProcessorParameter* parameter (const juce::String& id) const;

    // Sets a parameter as a host's text entry does (units for floats, texts for choices and
    // switches). Fails the running test when the ID is unknown.
    void setText (const juce::String& id, const juce::String& text);
    juce::String text (const juce::String& id) const;

    // The plug-in's own IAudioProcessor, for the calls a host makes that JUCE's hosting does
    // not (setProcessing without a deactivation, process() with its own data). Null when the
    // instance offers none; the instance keeps its reference.
    Steinberg::Vst::IAudioProcessor* vst3Processor();

    // Same channel set on input and output (1 mono, 2 stereo); false when refused.
    bool setChannels (int channels);

    void prepare();

    // The plug-in announces a new latency from its own message thread until an editor ties
    // it to the host's run loop, so the host hears it only once its message loop has run.
    // False when the host still reports another value after the timeout.
    bool waitForLatency (int samples, int timeoutMs = hangAfterMs);

    // The instance's state as the host saves it, with parameters set in their own units (a
    // choice by index) and the two curve texts as the plug-in stores them.
    juce::MemoryBlock savedStateWith (const std::vector<std::pair<juce::String, float>>& values,
                                      const juce::String& rsPoints, const juce::String& vsPoints);
    void restore (const juce::MemoryBlock& hostState);

    // Runs the input through in blocks of blockSize() (the last one may be shorter), as
    // processBlock or, when bypassed, as the host's processBlockBypassed.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, bool bypassed = false);

    // The same in blocks of the given sizes, repeated in turn; each at most blockSize().
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, const std::vector<int>& blockSizes,
                                      bool bypassed = false);

    // The same with MIDI: each event of `midi` (positioned on the input's samples) reaches the
    // plug-in in its own block, at its place inside it.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, const std::vector<int>& blockSizes,
                                      const juce::MidiBuffer& midi);

    ~HostedOrbo();

private:
    HostedOrbo (std::unique_ptr<juce::AudioPluginInstance>, double sampleRate, int blockSize);

    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, const std::vector<int>& blockSizes,
                                      bool bypassed, const juce::MidiBuffer& streamMidi);

    std::unique_ptr<juce::AudioPluginInstance> instance;
    double rate;
    int maxBlock;
};


// The VST3 parameter ID that JUCE's wrapper derives from a parameter's string ID: what a
// host stores in its projects and automation.
juce::String vst3ParameterId (const juce::String& id);


// Silence with unit impulses on channel 0 at the given positions; channel c carries the
// same impulses one sample later per channel and halved per channel, so that a swap shows.
juce::AudioBuffer<float> impulses (int channels, int length, std::initializer_list<int> positions);

// Parameter settings as a host's text entries: (ID, text) pairs.
using HostSettings = std::vector<std::pair<juce::String, juce::String>>;

// A fresh instance with these settings and the input's channel count renders the input in
// blocks of the given sizes (each at most maxBlock); empty, with a failure, when the bundle
// does not load.
juce::AudioBuffer<float> renderThrough (const HostSettings& settings, const juce::AudioBuffer<float>& input,
                                        const std::vector<int>& blockSizes, double sampleRate, int maxBlock);

// The input delayed by the given number of samples, at the same length.
juce::AudioBuffer<float> delayed (const juce::AudioBuffer<float>& input, int samples);

// Sample-for-sample comparison that names the first sample off by more than the tolerance.
testing::AssertionResult samplesMatch (const juce::AudioBuffer<float>& actual,
                                       const juce::AudioBuffer<float>& expected,
                                       float tolerance = 0.0f);
