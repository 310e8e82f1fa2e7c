#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <utility>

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

// The unit a continuous parameter's value is in, for texts that show it beside the value;
// none for the 0..1 amounts, the switches and the choices.
inline const char* unit (const juce::String& name)
{
    static const std::pair<const char*, const char*> units[] = {
        { threshold, "dB" }, { outputGain, "dB" },
        { minInterval, "ms" }, { rsLength, "ms" }, { vsLength, "ms" },
        { loHz, "Hz" }, { hiHz, "Hz" }, { rsLoHz, "Hz" }, { rsHiHz, "Hz" }, { vsLoHz, "Hz" }, { vsHiHz, "Hz" },
    };

    for (const auto& [parameter, u] : units)
        if (name == parameter)
            return u;

    return "";
}
} // namespace ParamIDs

// How the engine reads a parameter's live value. That value is not always one the parameter
// can hold: a NaN from the host passes JUCE's VST3 wrapper untouched, and a direct write can
// leave anything. The engine plays, and a save writes, the finite value inside the range that
// the reading gives; a value the parameter can hold reads as itself.
struct ParameterReading
{
    // Where a NaN lands follows what the modules have always made of one.
    enum class Rule
    {
        nanLow,            // clamped to the range; NaN reads as its low end
        nanHigh,           // clamped to the range; NaN reads as its high end
        switched,          // above one half the high end, otherwise the low end
        truncated,         // clamped as nanLow, then truncated to a whole choice
        truncatedOrFirst,  // truncated; anything outside the choices reads as the first
        truncatedOrLast    // truncated; anything outside the choices reads as the last
    };

    Rule rule = Rule::nanLow;
    float low = 0.0f;
    float high = 1.0f;

    // Inline: the audio thread reads every parameter in every block.
    float operator() (float raw) const noexcept
    {
        const auto clampedOr = [this, raw] (float nan)
        {
            if (std::isnan (raw))
                return nan;

            return raw < low ? low : (raw > high ? high : raw);
        };

        // Inside (low - 1, high + 1) the int conversion is exact and gives no -0.
        const auto truncatedOr = [this, raw] (float outside)
        {
            return raw > low - 1.0f && raw < high + 1.0f ? (float) (int) raw : outside;
        };

        switch (rule)
        {
            case Rule::nanLow:           return clampedOr (low);
            case Rule::nanHigh:          return clampedOr (high);
            case Rule::switched:         return raw > 0.5f ? high : low;
            case Rule::truncated:        return (float) (int) clampedOr (low);
            case Rule::truncatedOrFirst: return truncatedOr (low);
            case Rule::truncatedOrLast:  return truncatedOr (high);
        }

        return low;
    }
};

// The reading of one of the layout's parameters.
ParameterReading parameterReading (const juce::RangedAudioParameter& parameter);

namespace ParamChoices
{
juce::StringArray rsPreset();
juce::StringArray rsMode();
juce::StringArray rsHarmony();
juce::StringArray vsPreset();
juce::StringArray latencyMode();
} // namespace ParamChoices
