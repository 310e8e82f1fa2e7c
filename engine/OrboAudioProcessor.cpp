#include "OrboAudioProcessor.h"

#include "CurveTable.h"
#include "FactoryPresetState.h"
#include "FactoryPresets.h"
#include "Parameters.h"
#include "SavedStateChecks.h"
#include "StateNames.h"
#include "gui/OrboAudioProcessorEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Identifier stateType (StateNames::root);
const juce::Identifier customCurvesType (StateNames::customCurves);
const juce::Identifier rsPointsProperty (StateNames::rsPoints);
const juce::Identifier vsPointsProperty (StateNames::vsPoints);

int roundHalfAway (double x) { return (int) std::round (x); }

// The instance whose restore this thread is running, if any.
thread_local const OrboAudioProcessor* restoringOnThisThread = nullptr;

float blockPeak (const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = juce::jmax (peak, buffer.getMagnitude (c, 0, buffer.getNumSamples()));

    return peak;
}

// The audio thread is the one writer and the editor only looks: no ordering is needed, and
// an ordered store would be a locked instruction in every block, however short.
void updateLevel (std::atomic<float>& level, float peak)
{
    // A non-finite sample is no level: it would hold the meter at infinity for good.
    if (! std::isfinite (peak))
        peak = 0.0f;

    const float current = level.load (std::memory_order_relaxed);
    level.store (peak > current ? peak : current * 0.96f, std::memory_order_relaxed);
}
} // namespace

OrboAudioProcessor::PlayedParameter::PlayedParameter (juce::AudioProcessorValueTreeState& state, const char* id)
    : value (state.getRawParameterValue (id)),
      reading (parameterReading (*state.getParameter (id)))
{
}

OrboAudioProcessor::PlayedParameters::PlayedParameters (juce::AudioProcessorValueTreeState& s)
    : threshold   (s, ParamIDs::threshold),
      sensitivity (s, ParamIDs::sensitivity),
      minInterval (s, ParamIDs::minInterval),
      knee        (s, ParamIDs::knee),
      loHz        (s, ParamIDs::loHz),
      hiHz        (s, ParamIDs::hiHz),
      probability (s, ParamIDs::probability),
      mutation    (s, ParamIDs::mutation),
      dynamics    (s, ParamIDs::dynamics),
      rsEnable    (s, ParamIDs::rsEnable),
      rsPreset    (s, ParamIDs::rsPreset),
      rsMode      (s, ParamIDs::rsMode),
      rsLength    (s, ParamIDs::rsLength),
      rsReverb    (s, ParamIDs::rsReverb),
      rsMix       (s, ParamIDs::rsMix),
      rsColor     (s, ParamIDs::rsColor),
      rsHarmony   (s, ParamIDs::rsHarmony),
      rsLoHz      (s, ParamIDs::rsLoHz),
      rsHiHz      (s, ParamIDs::rsHiHz),
      vsEnable    (s, ParamIDs::vsEnable),
      vsPreset    (s, ParamIDs::vsPreset),
      vsLength    (s, ParamIDs::vsLength),
      vsIntensity (s, ParamIDs::vsIntensity),
      vsMix       (s, ParamIDs::vsMix),
      vsLoHz      (s, ParamIDs::vsLoHz),
      vsHiHz      (s, ParamIDs::vsHiHz),
      outputGain  (s, ParamIDs::outputGain),
      bypass      (s, ParamIDs::bypass),
      latencyMode (s, ParamIDs::latencyMode)
{
}

OrboAudioProcessor::OrboAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, createParameterLayout()),
      played (apvts)
{
    installTemplateTables();

    apvts.addParameterListener (ParamIDs::latencyMode, this);
    apvts.addParameterListener (ParamIDs::rsPreset, this);
    apvts.addParameterListener (ParamIDs::vsPreset, this);

    startTimer (latencyReportIntervalMs);
}

OrboAudioProcessor::~OrboAudioProcessor()
{
    stopTimer();
    apvts.removeParameterListener (ParamIDs::vsPreset, this);
    apvts.removeParameterListener (ParamIDs::rsPreset, this);
    apvts.removeParameterListener (ParamIDs::latencyMode, this);
}

// The modules play the templates as the editor draws them: tables built from the same points.
void OrboAudioProcessor::installTemplateTables()
{
    jassert (ReverseSwell::numTemplates == curveTemplateCount (CurveModule::reverseSwell));
    jassert (VolumeShape::numTemplates == curveTemplateCount (CurveModule::volumeShape));

    for (int t = 0; t < ReverseSwell::numTemplates; ++t)
        reverseSwell.setTemplateTable (t, buildCurveTable (CurveModule::reverseSwell,
                                                           curveTemplatePoints (CurveModule::reverseSwell, t)).data());

    for (int t = 0; t < VolumeShape::numTemplates; ++t)
        volumeShape.setTemplateTable (t, buildCurveTable (CurveModule::volumeShape,
                                                          curveTemplatePoints (CurveModule::volumeShape, t)).data());

    reverseSwell.loadCurvePreset (templateChoice (CurveModule::reverseSwell));
    volumeShape.loadCurvePreset (templateChoice (CurveModule::volumeShape));
}

//==============================================================================
bool OrboAudioProcessor::isUsableSampleRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= minSampleRate && rate <= maxSampleRate;
}

void OrboAudioProcessor::prepareToPlay (double sampleRate, int)
{
    heldNotes.fill (false);

    // Nothing is sized for a rate no device runs at; what ran before is not kept either.
    if (! isUsableSampleRate (sampleRate))
    {
        prepared = false;
        maxLatency = 0;
        dryDelay.currentLatency.store (0);
        setLatencySamples (0);
        return;
    }

    const int channels = getTotalNumOutputChannels();

    currentSampleRate = sampleRate;
    maxLatency = juce::jmax (1, roundHalfAway (1.5 * sampleRate));

    dryDelay.prepare (channels, maxLatency);
    detector.prepare (sampleRate);
    volumeShape.prepare (sampleRate);
    reverseSwell.prepare (sampleRate, channels, maxLatency);
    prepared = true;

    applyLatencyMode();
    setLatencySamples (dryDelay.currentLatency.load());
}

void OrboAudioProcessor::releaseResources()
{
    dryDelay.reset();
    volumeShape.resetSlots();
    reverseSwell.resetVoices();
}

void OrboAudioProcessor::reset()
{
    heldNotes.fill (false);
    dryDelay.reset();
    detector.reset();
    volumeShape.resetSlots();
    reverseSwell.resetVoices();
    inputLevel.store (0.0f);
    outputLevel.store (0.0f);
}

void OrboAudioProcessor::applyLatencyMode()
{
    if (maxLatency < 1)
        return;

    const int index = (int) played.latencyMode();
    const double seconds = index == 0 ? 0.25 : (index == 1 ? 0.6 : 1.5);
    dryDelay.currentLatency.store (juce::jlimit (1, maxLatency, roundHalfAway (seconds * currentSampleRate)));
}

// The latency the delay uses is the one the host hears of.
void OrboAudioProcessor::reportLatencyToHost()
{
    setLatencySamples (dryDelay.currentLatency.load());
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails::getDefaultFlags());
}

void OrboAudioProcessor::timerCallback()
{
    if (latencyReportPending.exchange (false))
        reportLatencyToHost();
}

void OrboAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    // Any thread, the audio thread included: a counter step only. The list and table stored
    // before this choice stop playing; the template's own table comes in at the next block.
    if (parameterID == ParamIDs::rsPreset || parameterID == ParamIDs::vsPreset)
    {
        const auto module = parameterID == ParamIDs::rsPreset ? CurveModule::reverseSwell : CurveModule::volumeShape;
        templateGenerations[(size_t) module].fetch_add (1);
        return;
    }

    if (parameterID != ParamIDs::latencyMode)
        return;

    // Automation reaches here on the audio thread, where telling the host (which allocates
    // and locks) is not allowed, and a restore tells it once it is over; the delay itself
    // follows in the same block either way.
    applyLatencyMode();

    if (juce::MessageManager::existsAndIsLockedByCurrentThread() && restoringOnThisThread != this)
        reportLatencyToHost();
    else
        latencyReportPending.store (true);
}

//==============================================================================
void OrboAudioProcessor::applyMidi (const juce::MidiMessageMetadata& event) noexcept
{
    if (event.numBytes < 1)
        return;

    const auto* bytes = event.data;
    const int status = bytes[0] & 0xf0;
    const int data1 = event.numBytes > 1 ? bytes[1] : -1;
    const int data2 = event.numBytes > 2 ? bytes[2] : 0;

    // A malformed data byte names no note and no controller.
    if (data1 < 0 || data1 > 127)
        return;

    if (status == 0x90 && data2 != 0)
        heldNotes[(size_t) data1] = true;
    else if (status == 0x80 || status == 0x90)
        heldNotes[(size_t) data1] = false;
    else if (status == 0xb0 && (data1 == 123 || data1 == 120))
        heldNotes.fill (false);
}

void OrboAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    blocksProcessed.store (blocksProcessed.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    // Unprepared (or at a rate no device runs at): the audio passes as it came.
    if (! prepared || played.bypass() > 0.5f)
    {
        for (const auto event : midi)
            applyMidi (event);

        if (prepared)
        {
            reverseSwell.takeInput (buffer);
            dryDelay.process (buffer);
        }

        return;
    }

    updateModuleSettings();
    updateLevel (inputLevel, blockPeak (buffer));

    // The block runs in stretches that each begin on a sample where the detector may decide
    // an onset or a MIDI event changes the notes held, so that every hit finds the voices,
    // envelopes and notes exactly as they stand at its own sample, whatever the host's block
    // edges.
    const int latency = dryDelay.currentLatency.load();
    const int numSamples = buffer.getNumSamples();
    auto event = midi.cbegin();
    const auto events = midi.cend();

    // The detector's analyses in this block, which the swells' render budget makes room for.
    const int firstAnalysis = detector.samplesUntilAnalysis();
    const auto analyses = firstAnalysis <= numSamples ? (numSamples - firstAnalysis) / detector.getHopSize() + 1 : 0;
    int analysedPoints = (int) juce::jmin ((juce::int64) 1 << 30, (juce::int64) analyses * detector.getFftSize());

    for (int start = 0; start < numSamples;)
    {
        if (event != events && (*event).samplePosition <= start)
        {
            for (; event != events && (*event).samplePosition <= start; ++event)
                applyMidi (*event);

            reverseSwell.setHeldNotes (heldNotes);
        }

        const int untilOnset = detector.samplesUntilAnalysis();
        int length = juce::jmin (numSamples - start, untilOnset > 1 ? untilOnset - 1 : detector.getHopSize());

        if (event != events)
            length = juce::jmin (length, (*event).samplePosition - start);

        juce::AudioBuffer<float> stretch (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);

        processStretch (stretch, latency, numSamples, analysedPoints);
        analysedPoints = 0;
        start += length;
    }

    // Events past the block's end hold from its end on.
    for (; event != events; ++event)
        applyMidi (*event);

    updateLevel (outputLevel, blockPeak (buffer));
    applyOutputGain (buffer);
}

void OrboAudioProcessor::processStretch (juce::AudioBuffer<float>& stretch, int latency, int hostBlockLength,
                                          int analysedPoints)
{
    reverseSwell.takeInput (stretch);
    detectAndTrigger (stretch, latency);
    reverseSwell.renderCaptured (dryDelay, stretch, hostBlockLength, analysedPoints);

    dryDelay.process (stretch);
    reverseSwell.mixVoices (stretch);
    volumeShape.process (stretch);
}

void OrboAudioProcessor::updateModuleSettings()
{
    const float probability = played.probability();
    const float mutation = played.mutation();
    const float dynamics = played.dynamics();

    volumeShape.setTemplateGeneration (templateGenerations[(size_t) CurveModule::volumeShape].load());
    reverseSwell.setTemplateGeneration (templateGenerations[(size_t) CurveModule::reverseSwell].load());

    detector.setParameters (played.threshold(), played.sensitivity(), played.minInterval(),
                            played.knee(), played.loHz(), played.hiHz());

    auto& vs = volumeShapeSettings;
    vs.enable = played.vsEnable();
    vs.preset = played.vsPreset();
    vs.lengthMs = played.vsLength();
    vs.intensity = played.vsIntensity();
    vs.mix = played.vsMix();
    vs.loHz = played.vsLoHz();
    vs.hiHz = played.vsHiHz();
    vs.probability = probability;
    vs.mutation = mutation;
    vs.dynamics = dynamics;
    volumeShape.setParameters (vs);

    auto& rs = reverseSwellSettings;
    rs.enable = played.rsEnable();
    rs.preset = played.rsPreset();
    rs.lengthMs = played.rsLength();
    rs.reverb = played.rsReverb();
    rs.mix = played.rsMix();
    rs.loHz = played.rsLoHz();
    rs.hiHz = played.rsHiHz();
    rs.mode = played.rsMode();
    rs.color = played.rsColor();
    rs.harmony = played.rsHarmony();
    rs.probability = probability;
    rs.mutation = mutation;
    rs.dynamics = dynamics;
    rs.heldNotes = heldNotes;
    reverseSwell.setParameters (rs);
}

// Runs while the block still holds the raw input: the detector hears it L samples before
// it is played, and a swell captures the hit itself from it.
void OrboAudioProcessor::detectAndTrigger (const juce::AudioBuffer<float>& input, int latency)
{
    const int numChannels = input.getNumChannels();
    const int numSamples = input.getNumSamples();
    const float channelDivisor = (float) juce::jmax (1, numChannels);
    const float* const* samples = input.getArrayOfReadPointers();

    for (int i = 0; i < numSamples; ++i)
    {
        float mono = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            mono += samples[c][i];

        if (! detector.pushSample (mono / channelDivisor))
            continue;

        onsetCounter.fetch_add (1);

        // Where the hit's peak lies, counted from this block's first sample: negative when it
        // lay in an earlier block. Both modules place their events from it, so that an event
        // meets its hit on the same output sample whatever the host's block size.
        const int onsetPos = i - detector.getPeakOffset();
        const float loudness = detector.getLoudness();
        const float brightness = detector.getBrightness();
        const float strength = detector.getStrength();

        volumeShape.trigger (onsetPos, latency, loudness, brightness, strength);
        reverseSwell.trigger (onsetPos, latency, numSamples, loudness, brightness, strength,
                              dryDelay, input);

        if (played.rsEnable() > 0.5f)
            rsTriggerCounter.fetch_add (1);
        if (played.vsEnable() > 0.5f)
            vsTriggerCounter.fetch_add (1);
    }
}

void OrboAudioProcessor::applyOutputGain (juce::AudioBuffer<float>& buffer)
{
    const float db = played.outputGain();

    if (db != outputGainDb)
    {
        outputGainDb = db;
        outputGain = std::pow (10.0f, db * 0.05f);
    }

    buffer.applyGain (outputGain);
}

//==============================================================================
juce::AudioProcessorParameter* OrboAudioProcessor::getBypassParameter() const
{
    return apvts.getParameter (ParamIDs::bypass);
}

juce::AudioProcessorEditor* OrboAudioProcessor::createEditor()
{
    return new OrboAudioProcessorEditor (*this);
}

const juce::String OrboAudioProcessor::getProgramName (int index)
{
    // VST3 hosts reject a program list entry without a name.
    return index == 0 ? "Default" : juce::String();
}

bool OrboAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==============================================================================
void OrboAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree root (stateType);

    // A list that a later template choice replaced is saved as that template's points; a
    // list never stored (a fresh instance) stays the empty text.
    auto savedPoints = [this] (CurveModule module)
    {
        return currentList (module).value_or (curveTemplatePoints (module, templateChoice (module)));
    };

    {
        const std::lock_guard<std::recursive_mutex> lock (stateAccess);
        root.appendChild (SavedStateChecks::savedParameters (apvts), nullptr);

        juce::ValueTree curves (customCurvesType);
        curves.setProperty (rsPointsProperty, pointsToString (savedPoints (CurveModule::reverseSwell)), nullptr);
        curves.setProperty (vsPointsProperty, pointsToString (savedPoints (CurveModule::volumeShape)), nullptr);
        root.appendChild (curves, nullptr);
    }

    if (auto xml = root.createXml())
        copyXmlToBinary (*xml, destData);
}

void OrboAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = SavedStateChecks::readXml (data, sizeInBytes);

    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid() || ! tree.hasType (stateType))
        return;

    // A root with nothing of ours in it is a damaged block (one cut just after the root's
    // name reads as an empty root), not a request to reset every parameter.
    if (! SavedStateChecks::carriesParametersOrCurves (tree, apvts))
        return;

    {
        const std::lock_guard<std::recursive_mutex> lock (stateAccess);
        const juce::ScopedValueSetter<const OrboAudioProcessor*> restoring (restoringOnThisThread, this);
        restoreState (tree);
    }

    // Told once the restore is over: a host may answer with a save.
    if (juce::MessageManager::existsAndIsLockedByCurrentThread() && latencyReportPending.exchange (false))
        reportLatencyToHost();
}

void OrboAudioProcessor::restoreState (const juce::ValueTree& tree)
{
    if (tree.getChildWithName (stateType).isValid() || tree.getChildWithName (customCurvesType).isValid())
    {
        // Parameters first, whatever the children's order: the template choices they bring
        // must not outlive the curves saved with them.
        for (const auto& child : tree)
        {
            if (child.hasType (stateType))
                apvts.replaceState (SavedStateChecks::restorableParameters (child, apvts));
        }

        for (const auto& child : tree)
        {
            if (! child.hasType (customCurvesType))
                continue;

            // A saved curve plays; a missing or unusable one leaves the chosen template playing.
            auto restore = [this, &child] (CurveModule module, const juce::Identifier& property)
            {
                auto points = pointsFromString (child.getProperty (property).toString());

                if (points.size() >= 2)
                    setCurvePoints (module, std::move (points));
                else
                    useTemplateCurve (module);
            };

            restore (CurveModule::reverseSwell, rsPointsProperty);
            restore (CurveModule::volumeShape, vsPointsProperty);
        }

        curveVersion.fetch_add (1);
        return;
    }

    apvts.replaceState (SavedStateChecks::restorableParameters (tree, apvts));
}

//==============================================================================
// One complete change gesture, as a user's edit would make it.
static void writeWithGesture (juce::AudioProcessorParameter& p, float normalised)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (normalised);
    p.endChangeGesture();
}

void OrboAudioProcessor::setChoice (const char* id, int index)
{
    if (auto* p = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (id)))
        writeWithGesture (*p, p->convertTo0to1 ((float) index));
}

void OrboAudioProcessor::applyFactoryPreset (int index)
{
    const auto& presets = getFactoryPresets();

    if (index < 0 || index >= (int) presets.size())
        return;

    const auto& p = presets[(size_t) index];

    for (const auto& write : factoryPresetWrites (p))
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (write.parameterId)))
            writeWithGesture (*parameter, parameter->convertTo0to1 (write.value));

    setCurvePoints (CurveModule::reverseSwell, p.rsPoints);
    setCurvePoints (CurveModule::volumeShape, p.vsPoints);
    curveVersion.fetch_add (1);
}

//==============================================================================
SharedCurve& OrboAudioProcessor::curveOf (CurveModule module) noexcept
{
    return module == CurveModule::reverseSwell ? rsCurve : vsCurve;
}

const SharedCurve& OrboAudioProcessor::curveOf (CurveModule module) const noexcept
{
    return module == CurveModule::reverseSwell ? rsCurve : vsCurve;
}

int OrboAudioProcessor::templateChoice (CurveModule module) const
{
    return (int) (module == CurveModule::reverseSwell ? played.rsPreset() : played.vsPreset());
}

void OrboAudioProcessor::setCurvePoints (CurveModule module, CurvePoints points)
{
    points.erase (std::remove_if (points.begin(), points.end(),
                                  [] (juce::Point<float> p) { return ! (std::isfinite (p.x) && std::isfinite (p.y)); }),
                  points.end());

    if (points.size() < 2)
        return;

    sortCurvePoints (points);
    const auto table = buildCurveTable (module, points);
    const auto m = (size_t) module;

    const std::lock_guard<std::mutex> lock (curveWriters[m]);
    const int generation = templateGenerations[m].load();

    curveOf (module).store (std::move (points), generation);

    if (module == CurveModule::reverseSwell)
        reverseSwell.installCurveTable (table.data(), generation);
    else
        volumeShape.installCurveTable (table.data(), generation);

    curveWrites[m].fetch_add (1);
}

void OrboAudioProcessor::useTemplateCurve (CurveModule module)
{
    const auto m = (size_t) module;

    const std::lock_guard<std::mutex> lock (curveWriters[m]);

    // A new generation that no installed table carries: the module loads the template's.
    const int generation = templateGenerations[m].fetch_add (1) + 1;
    curveOf (module).store ({}, generation);
    curveWrites[m].fetch_add (1);
}

// The stored list while no later template choice has replaced it.
std::optional<CurvePoints> OrboAudioProcessor::currentList (CurveModule module) const
{
    auto snapshot = curveOf (module).loadSnapshot();

    if (snapshot.generation != templateGenerations[(size_t) module].load())
        return std::nullopt;

    return std::move (snapshot.points);
}

CurvePoints OrboAudioProcessor::getCurvePoints (CurveModule module) const
{
    if (auto list = currentList (module); list && list->size() >= 2)
        return *list;

    return curveTemplatePoints (module, templateChoice (module));
}

int OrboAudioProcessor::getCurveRevision (CurveModule module) const noexcept
{
    const auto m = (size_t) module;
    return curveWrites[m].load() + templateGenerations[m].load();
}

void OrboAudioProcessor::chooseTemplate (CurveModule module, int index)
{
    if (index < 0 || index >= curveTemplateCount (module))
        return;

    setChoice (module == CurveModule::reverseSwell ? ParamIDs::rsPreset : ParamIDs::vsPreset, index);
    setCurvePoints (module, curveTemplatePoints (module, index));
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrboAudioProcessor();
}
