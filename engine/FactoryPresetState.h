#pragma once

#include "FactoryPresets.h"

#include <juce_core/juce_core.h>

#include <vector>

// What choosing a factory preset in the editor's menu leaves, in a form a host can bring about
// from outside the plug-in (the render tool hosts the bundle): the menu's parameter writes,
// then a saved state carrying the preset's curves, which a host hands back.
struct PresetWrite
{
    const char* parameterId;
    float value;   // in the parameter's units; a choice by index, a switch as 0 or 1
};

// The menu's writes in its order. A preset leaves probability, mutation, bypass and the
// latency alone.
std::vector<PresetWrite> factoryPresetWrites (const FactoryPreset& preset);

// The saved state's XML (as getStateInformation writes it) with the preset's curves in place
// of the ones saved.
void putFactoryPresetCurves (juce::XmlElement& savedState, const FactoryPreset& preset);
