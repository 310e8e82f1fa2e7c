/*
 * Builds the processor's parameter layout and pairs each parameter with the rule by which the
 * engine reads its live value. createParameterLayout adds floats, switches and choices through
 * helpers that stamp each ID with ParamIDs::version, in the same order as ParamIDs::all.
 * parameterReading takes a built parameter's range and looks its ID up in readingRule's table, so
 * that table must name every ID the layout creates. The choice lists give each choice parameter
 * its texts and its count.
 */
#include "Parameters.h"
#include "OrboAudioProcessor.h"
#include "SwitchParameter.h"

#include <cmath>
#include <utility>

namespace ParamChoices
{
// A choice parameter holds the position of its text, so the order and count of each list decide
// what every stored index means.
juce::StringArray rsPreset()    { return { "Bloom", "Sigh", "Ghost", "Spear", "Wave", "Pulse" }; }
juce::StringArray rsMode()      { return { "Reverb", "Spectral" }; }
// Nine choices, indices 0 to 8; the truncatedOrFirst reading sends any value outside them to index
// 0, Unison.
juce::StringArray rsHarmony()   { return { "Unison", "Octave", "Octave Down", "Fifth", "Power",
                                           "Major", "Minor", "Octave Stack", "Played (MIDI)" }; }
juce::StringArray vsPreset()    { return { "Duck", "Pump", "Fade In", "Fade Out", "Sine",
                                           "Sawtooth", "Reverse Saw" }; }
// Index 2 is the layout's default; the truncatedOrLast reading sends any value outside the three
// choices to it as well.
juce::StringArray latencyMode() { return { "Low (250 ms)", "Medium (600 ms)", "High (1.5 s)" }; }
} // namespace ParamChoices

namespace
{
using Rule = ParameterReading::Rule;

// NaN lands where the modules put it. A NaN threshold or interval was none at all (every
// level passed, no wait between hits) and a NaN gain silence: the low end. A NaN edge of a
// swell or shaping band made a filter that let nothing through: the edge reads as the far
// end, closing the band.
Rule readingRule (const juce::String& id)
{
    namespace P = ParamIDs;
    // Built once, on the first call; for example, a NaN rsLoHz reads as 20000 Hz and a NaN rsHiHz
    // as 20 Hz.
    static const std::pair<const char*, Rule> rules[] = {
        { P::threshold, Rule::nanLow },      { P::sensitivity, Rule::nanHigh },  { P::minInterval, Rule::nanLow },
        { P::knee, Rule::nanHigh },          { P::loHz, Rule::nanHigh },         { P::hiHz, Rule::nanHigh },
        { P::probability, Rule::nanHigh },   { P::mutation, Rule::nanHigh },     { P::dynamics, Rule::nanHigh },
        { P::rsEnable, Rule::switched },     { P::rsPreset, Rule::truncated },   { P::rsMode, Rule::switched },
        { P::rsLength, Rule::nanLow },       { P::rsReverb, Rule::nanLow },      { P::rsMix, Rule::nanLow },
        { P::rsColor, Rule::nanLow },        { P::rsHarmony, Rule::truncatedOrFirst },
        { P::rsLoHz, Rule::nanHigh },        { P::rsHiHz, Rule::nanLow },
        { P::vsEnable, Rule::switched },     { P::vsPreset, Rule::truncated },   { P::vsLength, Rule::nanHigh },
        { P::vsIntensity, Rule::nanHigh },   { P::vsMix, Rule::nanHigh },
        { P::vsLoHz, Rule::nanHigh },        { P::vsHiHz, Rule::nanLow },
        { P::outputGain, Rule::nanLow },     { P::bypass, Rule::switched },      { P::latencyMode, Rule::truncatedOrLast },
    };

    // A linear search that compares the ID as a string against each entry.
    for (const auto& [name, rule] : rules)
        if (id == name)
            return rule;

    // An ID absent from the table asserts in debug builds and reads as nanLow in release.
    jassertfalse;
    return Rule::nanLow;
}

using Params = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

// Skew below 1 gives more of the control's travel to low values: with skew 0.25 the middle of a 20
// to 20000 Hz control is 20 + 0.5^4 × 19980, about 1269 Hz.
void addFloat (Params& list, const char* id, const char* name,
               float min, float max, float step, float skew, float def)
{
    list.push_back (std::make_unique<juce::AudioParameterFloat> (
        ParamIDs::id (id), name, juce::NormalisableRange<float> (min, max, step, skew), def));
}

// A SwitchParameter holds 0 or 1, so its reading's range is 0 to 1 and the switched rule answers 1
// above 0.5.
void addBool (Params& list, const char* id, const char* name, bool def,
              bool automatable = true)
{
    list.push_back (std::make_unique<SwitchParameter> (
        ParamIDs::id (id), name, def,
        juce::AudioParameterBoolAttributes().withAutomatable (automatable)));
}

// The default is an index into choices, and the parameter's range runs from 0 to the last index.
void addChoice (Params& list, const char* id, const char* name, const juce::StringArray& choices,
                int def, bool automatable = true)
{
    list.push_back (std::make_unique<juce::AudioParameterChoice> (
        ParamIDs::id (id), name, choices, def,
        juce::AudioParameterChoiceAttributes().withAutomatable (automatable)));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OrboAudioProcessor::createParameterLayout()
{
    namespace P = ParamIDs;
    Params p;

    addFloat  (p, P::threshold,   "Threshold",      -60.0f, 0.0f,     0.1f,   1.0f,  -24.0f);
    addFloat  (p, P::sensitivity, "Sensitivity",    0.0f,   1.0f,     0.001f, 1.0f,  0.5f);
    // Skew 0.4 puts most of the control's travel below the 100 ms default.
    addFloat  (p, P::minInterval, "Min Interval",   1.0f,   500.0f,   0.1f,   0.4f,  100.0f);
    addFloat  (p, P::knee,        "Knee",           0.0f,   1.0f,     0.001f, 1.0f,  0.0f);
    addFloat  (p, P::loHz,        "Low Freq",       20.0f,  20000.0f, 1.0f,   0.25f, 20.0f);
    addFloat  (p, P::hiHz,        "High Freq",      20.0f,  20000.0f, 1.0f,   0.25f, 20000.0f);
    addFloat  (p, P::probability, "Probability",    0.0f,   1.0f,     0.001f, 1.0f,  1.0f);
    addFloat  (p, P::mutation,    "Mutation",       0.0f,   1.0f,     0.001f, 1.0f,  0.0f);
    addFloat  (p, P::dynamics,    "Dynamics",       0.0f,   1.0f,     0.001f, 1.0f,  0.0f);
    addBool   (p, P::rsEnable,    "RS Enable",      true);
    addChoice (p, P::rsPreset,    "RS Shape",       ParamChoices::rsPreset(), 0);
    addChoice (p, P::rsMode,      "RS Mode",        ParamChoices::rsMode(), 0);
    addFloat  (p, P::rsLength,    "RS Length",      100.0f, 1400.0f,  1.0f,   0.4f,  500.0f);
    addFloat  (p, P::rsReverb,    "RS Reverb",      0.0f,   1.0f,     0.001f, 1.0f,  0.4f);
    addFloat  (p, P::rsMix,       "RS Mix",         0.0f,   1.0f,     0.001f, 1.0f,  0.5f);
    addFloat  (p, P::rsColor,     "RS Color",       0.0f,   1.0f,     0.001f, 1.0f,  0.0f);
    addChoice (p, P::rsHarmony,   "RS Harmony",     ParamChoices::rsHarmony(), 0);
    addFloat  (p, P::rsLoHz,      "RS Target Low",  20.0f,  20000.0f, 1.0f,   0.25f, 20.0f);
    addFloat  (p, P::rsHiHz,      "RS Target High", 20.0f,  20000.0f, 1.0f,   0.25f, 20000.0f);
    addBool   (p, P::vsEnable,    "VS Enable",      true);
    addChoice (p, P::vsPreset,    "VS Shape",       ParamChoices::vsPreset(), 0);
    addFloat  (p, P::vsLength,    "VS Length",      50.0f,  2000.0f,  1.0f,   0.4f,  200.0f);
    addFloat  (p, P::vsIntensity, "VS Intensity",   0.0f,   1.0f,     0.001f, 1.0f,  1.0f);
    addFloat  (p, P::vsMix,       "VS Mix",         0.0f,   1.0f,     0.001f, 1.0f,  1.0f);
    addFloat  (p, P::vsLoHz,      "VS Target Low",  20.0f,  20000.0f, 1.0f,   0.25f, 20.0f);
    addFloat  (p, P::vsHiHz,      "VS Target High", 20.0f,  20000.0f, 1.0f,   0.25f, 20000.0f);
    addFloat  (p, P::outputGain,  "Output Gain",    -24.0f, 24.0f,    0.1f,   1.0f,  0.0f);
    addBool   (p, P::bypass,      "Bypass",         false);
    // Not automatable, so hosts offer no automation lane for it; its default is index 2, High.
    addChoice (p, P::latencyMode, "Latency",        ParamChoices::latencyMode(), 2, false);

    // The layout takes each parameter from the list in the order added, which is the order hosts
    // list them.
    return { p.begin(), p.end() };
}

//==============================================================================
ParameterReading parameterReading (const juce::RangedAudioParameter& parameter)
{
    // The reading's low and high are the range's ends: 0 and 2 for latencyMode, so a raw 2.7
    // truncates to 2, and 3.5, outside (-1, 3), reads as 2, the last choice.
    const auto& range = parameter.getNormalisableRange();
    return { readingRule (parameter.paramID), range.start, range.end };
}
