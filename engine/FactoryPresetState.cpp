/*
 * Turns a factory preset into what a host can replay. It gives a list of parameter writes in plain
 * units, and it edits a saved state's XML so that it carries the preset's curves as text.
 */
#include "FactoryPresetState.h"

#include "Parameters.h"
#include "StateNames.h"

std::vector<PresetWrite> factoryPresetWrites (const FactoryPreset& p)
{
    namespace P = ParamIDs;
    // Switches are written as 1 or 0 in the parameter's own units.
    const auto on = [] (bool b) { return b ? 1.0f : 0.0f; };

    // Both modules' filter bands are opened to the full 20 Hz to 20 kHz, and knee, mode, colour
    // and harmony are set to zero, since a preset holds none of them.
    return {
        { P::threshold, p.thresholdDb }, { P::sensitivity, p.sensitivity }, { P::minInterval, p.minIntervalMs },
        { P::loHz, p.loHz }, { P::hiHz, p.hiHz }, { P::dynamics, p.dynamics },
        { P::rsLoHz, 20.0f }, { P::rsHiHz, 20000.0f }, { P::vsLoHz, 20.0f }, { P::vsHiHz, 20000.0f },
        { P::knee, 0.0f }, { P::rsMode, 0.0f }, { P::rsColor, 0.0f }, { P::rsHarmony, 0.0f },
        { P::rsEnable, on (p.rsEnable) }, { P::rsPreset, (float) p.rsPreset }, { P::rsLength, p.rsLengthMs },
        { P::rsReverb, p.rsReverb }, { P::rsMix, p.rsMix },
        { P::vsEnable, on (p.vsEnable) }, { P::vsPreset, (float) p.vsPreset }, { P::vsLength, p.vsLengthMs },
        { P::vsIntensity, p.vsIntensity }, { P::vsMix, p.vsMix },
        { P::outputGain, p.outputGainDb },
    };
}

void putFactoryPresetCurves (juce::XmlElement& savedState, const FactoryPreset& preset)
{
    const juce::Identifier customCurves (StateNames::customCurves);

    // Removes every existing curves child, not just the first, so the state ends with exactly one.
    while (auto* old = savedState.getChildByName (customCurves))
        savedState.removeChildElement (old, true);

    auto* curves = savedState.createNewChildElement (customCurves);
    curves->setAttribute (StateNames::rsPoints, pointsToString (preset.rsPoints));
    curves->setAttribute (StateNames::vsPoints, pointsToString (preset.vsPoints));
}
