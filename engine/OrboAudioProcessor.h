#pragma once

#include "CurvePoints.h"
#include "CurveTemplates.h"
#include "Parameters.h"
#include "dsp/LatencyDelayLine.h"
#include "dsp/OnsetDetector.h"
#include "dsp/ReverseSwell.h"
#include "dsp/VolumeShape.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

class OrboAudioProcessor : public juce::AudioProcessor,
                           public juce::AudioProcessorValueTreeState::Listener,
                           private juce::Timer
{
public:
    OrboAudioProcessor();
    ~OrboAudioProcessor() override;

    const juce::String getName() const override { return "Orbo"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    // The host stopped processing (a transport stop, a jump): back to the state just after
    // preparation, parameters, curves and latency kept. No heap call and no lock: hosts may
    // call it on their audio thread.
    void reset() override;

    // Rates a device can run at; prepareToPlay with any other leaves the processor unprepared,
    // passing audio through with no latency.
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 768000.0;
    static bool isUsableSampleRate (double rate) noexcept;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 2.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Message thread: the editor's preset menu. An index outside the list does nothing.
    void applyFactoryPreset (int index);

    // The one way a module's curve changes hands: stores the point list (sorted by x) and
    // installs the table built from it. Fewer than two (finite) points change nothing. Any
    // non-audio thread, concurrently: each call replaces list and table together, and the
    // last call wins both. The audio thread picks the table up at its next block.
    void setCurvePoints (CurveModule module, CurvePoints points);

    // The points the module plays: its own list while no template was chosen since it was
    // stored, otherwise the points of the template now chosen. Never fewer than two.
    CurvePoints getCurvePoints (CurveModule module) const;

    // Moves whenever the module's list or template choice changes; the editor polls it.
    int getCurveRevision (CurveModule module) const noexcept;

    // Message thread: the template box. Writes the template parameter in one gesture, then
    // resets the curve to the template's points, also when the parameter already held it.
    void chooseTemplate (CurveModule module, int index);

    int getMaxLatency() const noexcept { return maxLatency; }

    // How often the message thread looks for a latency the audio thread could not report.
    static constexpr int latencyReportIntervalMs = 30;

private:
    // The delay follows the latency mode at once; the host learns of it when reported.
    void applyLatencyMode();
    void reportLatencyToHost();
    void timerCallback() override;
    void applyMidi (const juce::MidiMessageMetadata& event) noexcept;
    void updateModuleSettings();
    void processStretch (juce::AudioBuffer<float>& stretch, int latency, int hostBlockLength, int analysedPoints);
    void detectAndTrigger (const juce::AudioBuffer<float>& input, int latency);
    void applyOutputGain (juce::AudioBuffer<float>& buffer);

    // Parameters, then curves, of a saved form or a bare parameter tree already checked.
    void restoreState (const juce::ValueTree& tree);

    // Forgets the module's list: the template now chosen plays.
    void useTemplateCurve (CurveModule module);
    int templateChoice (CurveModule module) const;
    std::optional<CurvePoints> currentList (CurveModule module) const;
    void installTemplateTables();
    void setChoice (const char* id, int index);


public:
    juce::AudioProcessorValueTreeState apvts;
    LatencyDelayLine dryDelay;

private:
    int maxLatency = 0;
    double currentSampleRate = 48000.0;
    bool prepared = false;

    // Set where the host could not be told of a latency change (the audio thread); the
    // message thread's timer tells it.
    std::atomic<bool> latencyReportPending { false };

    OnsetDetector detector;

public:
    VolumeShape volumeShape;
    ReverseSwell reverseSwell;

    // Display members, written by the audio thread and polled by the editor.
    std::atomic<int> onsetCounter { 0 };
    std::atomic<int> rsTriggerCounter { 0 };
    std::atomic<int> vsTriggerCounter { 0 };
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<float> outputLevel { 0.0f };
    std::atomic<juce::uint32> blocksProcessed { 0 };   // moves with every processBlock call

    // The point lists as stored; getCurvePoints tells which points play.
    SharedCurve rsCurve;
    SharedCurve vsCurve;
    std::atomic<int> curveVersion { 0 };

    std::array<bool, 128> heldNotes {};

private:
    float outputGainDb = 0.0f, outputGain = 1.0f;

    // Filled in every block; kept, so that a block does not clear them first.
    VolumeShape::Settings volumeShapeSettings;
    ReverseSwell::Settings reverseSwellSettings;

    // The tree's live values, looked up by ID once so that the audio thread never searches,
    // each read as the engine plays it.
    struct PlayedParameter
    {
        PlayedParameter (juce::AudioProcessorValueTreeState& state, const char* id);

        std::atomic<float>* value;
        ParameterReading reading;

        float operator()() const noexcept { return reading (value->load()); }
    };

    struct PlayedParameters
    {
        explicit PlayedParameters (juce::AudioProcessorValueTreeState& state);

        PlayedParameter threshold;
        PlayedParameter sensitivity;
        PlayedParameter minInterval;
        PlayedParameter knee;
        PlayedParameter loHz;
        PlayedParameter hiHz;
        PlayedParameter probability;
        PlayedParameter mutation;
        PlayedParameter dynamics;
        PlayedParameter rsEnable;
        PlayedParameter rsPreset;
        PlayedParameter rsMode;
        PlayedParameter rsLength;
        PlayedParameter rsReverb;
        PlayedParameter rsMix;
        PlayedParameter rsColor;
        PlayedParameter rsHarmony;
        PlayedParameter rsLoHz;
        PlayedParameter rsHiHz;
        PlayedParameter vsEnable;
        PlayedParameter vsPreset;
        PlayedParameter vsLength;
        PlayedParameter vsIntensity;
        PlayedParameter vsMix;
        PlayedParameter vsLoHz;
        PlayedParameter vsHiHz;
        PlayedParameter outputGain;
        PlayedParameter bypass;
        PlayedParameter latencyMode;
    };

    const PlayedParameters played;

    SharedCurve& curveOf (CurveModule module) noexcept;
    const SharedCurve& curveOf (CurveModule module) const noexcept;

    // Per module. The generation counts template choices from any thread, the audio thread's
    // automation included (lock-free there); a stored list and an installed table carry the
    // generation they were made under and play only while it is current. The writer locks
    // keep list and table of one module from two writers apart; the audio thread never
    // takes them.
    std::array<std::atomic<int>, curveModuleCount> templateGenerations {};
    std::array<std::atomic<int>, curveModuleCount> curveWrites {};
    std::array<std::mutex, curveModuleCount> curveWriters;

    // Held by a restore from its first change to its last and by a save while it reads, so
    // that every save is one whole state. The audio thread never takes it, and no latency
    // report goes to the host while a restore holds it. Recursive: a host that answers a
    // change during a restore with a save on the same thread gets a save, not a deadlock.
    std::recursive_mutex stateAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrboAudioProcessor)
};
