#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Every parameter's identity, declared once. The string IDs are what hosts and stored
// projects know the parameters by: never change them.
namespace ParamIDs
{
inline constexpr int version = 1;

inline constexpr const char* threshold   = "threshold";
inline constexpr const char* sensitivity = "sensitivity";
inline constexpr const char* minInterval = "minInterval";
inline constexpr const char* knee        = "knee";
inline constexpr const char* loHz        = "loHz";
inline constexpr const char* hiHz        = "hiHz";
inline constexpr const char* probability = "probability";
inline constexpr const char* mutation    = "mutation";
inline constexpr const char* dynamics    = "dynamics";
inline constexpr const char* rsEnable    = "rsEnable";
inline constexpr const char* rsPreset    = "rsPreset";
inline constexpr const char* rsMode      = "rsMode";
inline constexpr const char* rsLength    = "rsLength";
inline constexpr const char* rsReverb    = "rsReverb";
inline constexpr const char* rsMix       = "rsMix";
inline constexpr const char* rsColor     = "rsColor";
inline constexpr const char* rsHarmony   = "rsHarmony";
inline constexpr const char* rsLoHz      = "rsLoHz";
inline constexpr const char* rsHiHz      = "rsHiHz";
inline constexpr const char* vsEnable    = "vsEnable";
inline constexpr const char* vsPreset    = "vsPreset";
inline constexpr const char* vsLength    = "vsLength";
inline constexpr const char* vsIntensity = "vsIntensity";
inline constexpr const char* vsMix       = "vsMix";
inline constexpr const char* vsLoHz      = "vsLoHz";
inline constexpr const char* vsHiHz      = "vsHiHz";
inline constexpr const char* outputGain  = "outputGain";
inline constexpr const char* bypass      = "bypass";
inline constexpr const char* latencyMode = "latencyMode";

// Host order.
inline constexpr const char* all[] = {
    threshold, sensitivity, minInterval, knee, loHz, hiHz, probability, mutation, dynamics,
    rsEnable, rsPreset, rsMode, rsLength, rsReverb, rsMix, rsColor, rsHarmony, rsLoHz, rsHiHz,
    vsEnable, vsPreset, vsLength, vsIntensity, vsMix, vsLoHz, vsHiHz,
    outputGain, bypass, latencyMode
};

inline constexpr int count = (int) (sizeof (all) / sizeof (all[0]));

inline juce::ParameterID id (const char* name) { return { name, version }; }
} // namespace ParamIDs

namespace ParamChoices
{
juce::StringArray rsPreset();
juce::StringArray rsMode();
juce::StringArray rsHarmony();
juce::StringArray vsPreset();
juce::StringArray latencyMode();
} // namespace ParamChoices
